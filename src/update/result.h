#pragma once
// The updater speaks the application's one error vocabulary.
#include "util/result.h"

namespace tivli::update {

using tivli::Error;
using tivli::fail;
using tivli::Result;

}  // namespace tivli::update
