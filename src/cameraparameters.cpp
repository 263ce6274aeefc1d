#include "cameraparameters.h"
