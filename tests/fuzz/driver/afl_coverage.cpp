// Edge coverage for afl-fuzz from GCC's own -fsanitize-coverage=trace-pc: GCC calls this at
// the start of every basic block; the block's address, hashed, marks an edge in AFL++'s shared
// map the way AFL's own instrumentation does (current block xor half the previous one).
// Used instead of AFL++'s GCC plugin, which refuses to load into a GCC of another Debian
// revision than the one it was built with.
#include <cstdint>

extern "C" {
extern uint8_t* __afl_area_ptr;  // AFL++'s runtime (afl-compiler-rt.o) maps it

// The map afl-fuzz expects from a target that reports no size of its own.
constexpr uintptr_t kMapSize = 1 << 16;

__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
  static thread_local uintptr_t previous = 0;
  auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  uintptr_t current = ((pc >> 4) ^ (pc << 8)) & (kMapSize - 1);
  ++__afl_area_ptr[current ^ previous];
  previous = current >> 1;
}
}
