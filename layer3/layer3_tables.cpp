// placeholder: being written
#include "layer3_tables.h"
namespace quaverly { void init_layer3_tables(int32_t) {} }
