#pragma once
// Processor facts that the engine choice and the Whisper thread count use.
// Pure decision over injectable CPUID/XGETBV readers, plus the real readers.
// Any thread may call; nothing blocks; the cached feature test is computed
// once per process (thread-safe static).
#include <cstdint>
#include <functional>

namespace selvane::engine {

struct CpuidRegs {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

struct CpuAccess {
  std::function<CpuidRegs(std::uint32_t leaf, std::uint32_t subleaf)> cpuid;
  // XCR0; only valid to call once OSXSAVE is known to be set.
  std::function<std::uint64_t()> read_xcr0;
};

// AVX-512 VNNI usable: CPUID.7.0:ECX[11], CPUID.1:ECX XSAVE[26], OSXSAVE[27],
// FMA[12], F16C[29], and XCR0 bits 1, 2, 5, 6, 7 (SSE, AVX, opmask, ZMM
// upper halves, upper ZMM registers) enabled by the operating system.
// read_xcr0 is called only after OSXSAVE is confirmed.
bool detect_avx512_vnni(const CpuAccess& cpu);

// The real CPUID/XGETBV of this processor.
CpuAccess native_cpu_access();

// detect_avx512_vnni on this processor, computed once and cached.
bool cpu_has_avx512_vnni();

// The logical-processor count the system reports; 0 when the query fails.
unsigned logical_processor_count();

}  // namespace selvane::engine
