#include "LeakSuppressions.h"
