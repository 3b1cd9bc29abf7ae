#pragma once
// The path and size texts live in kit/pathtext.h, below both the junk cleaner
// and the system tools; this header keeps existing includes working.

#include "kit/pathtext.h"
