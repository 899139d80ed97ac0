// The error family of the whole system, under the name the modules above json/
// include it by.  It is defined in json/ because the JSON reader, below this
// library, throws conf_err.
#pragma once

#include "json/err_def.h"
