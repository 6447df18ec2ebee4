#pragma once
// The widest vector registers the processor offers for the read buffer's index, which has one
// version per width, chosen when it runs, so that one program serves every x86-64 processor;
// elsewhere only the 128-bit (or plain) version exists.

namespace kestrune {

enum class VectorWidth { bits128, bits256, bits512 };

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KESTRUNE_WIDE_VECTORS 1
inline VectorWidth widest_vectors() {
  static const VectorWidth widest = __builtin_cpu_supports("avx512bw") ? VectorWidth::bits512
                                    : __builtin_cpu_supports("avx2")   ? VectorWidth::bits256
                                                                       : VectorWidth::bits128;
  return widest;
}
#else
inline VectorWidth widest_vectors() { return VectorWidth::bits128; }
#endif

}  // namespace kestrune
