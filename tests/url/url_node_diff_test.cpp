#include "url/url.h"
#include <gtest/gtest.h>
