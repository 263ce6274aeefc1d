#include "subpixelcorner.h"
