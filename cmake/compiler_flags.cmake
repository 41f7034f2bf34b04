# Warnings everywhere; exact IEEE arithmetic in the decoder: no contraction
# into fused multiply-adds, no fast-math, and SSE2 rather than x87 on 32-bit
# x86 (x87 keeps 80-bit intermediates, which changes float and double rounding).
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra)
endif()

function(quaverly_decoder_flags target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
    # Emscripten calls its target x86, but WebAssembly has no x87 to avoid.
    if(NOT EMSCRIPTEN AND (CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR CMAKE_CXX_FLAGS MATCHES "-m32"))
      target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
    endif()
  endif()
endfunction()
