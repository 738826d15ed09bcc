#include "url/form.h"
#include <gtest/gtest.h>
