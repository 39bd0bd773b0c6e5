#pragma once

// The console lives in util/ now, below every module; this name stays only until the files
// still including it move over.
#include "util/console.h"
