// The commands; each returns the process's exit code.
#pragma once

#include "arguments.h"

namespace quaverly {
namespace cli {

// 'decode IN OUT'.
int run_decode(const arguments &args);

// 'decode -o OUTDIR IN...': every input to its own WAV file in OUTDIR.
int run_batch(const arguments &args);

// 'info IN'.
int run_info(const arguments &args);

} // namespace cli
} // namespace quaverly
