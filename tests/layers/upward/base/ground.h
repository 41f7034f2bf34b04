// Reaches up from the ground layer: the layer check must refuse it.
#include "../layer3/stage.h"
