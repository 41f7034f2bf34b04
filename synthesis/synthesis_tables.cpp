// placeholder: being written
#include "synthesis_tables.h"
namespace quaverly { void init_synthesis_tables(int32_t) {} }
