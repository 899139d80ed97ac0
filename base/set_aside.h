// Moved to the text library; kept until its last includer changes over.
#pragma once
#include "text/set_aside.h"
