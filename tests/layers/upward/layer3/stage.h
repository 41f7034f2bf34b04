// A stage header for the ground header above to include.
#include "../base/ground.h"
