/*
 * Decides whether AVX-512 VNNI is usable by asking the processor in steps, stopping at the first
 * missing fact, through readers that are passed in so that the decision also runs over made-up
 * registers.
 */
#include "engine/cpu_features.h"

#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace selvane::engine {

bool detect_avx512_vnni(const CpuAccess& cpu) {
  const CpuidRegs leaf0 = cpu.cpuid(0, 0);
  if (leaf0.eax < 7) return false;  // leaf 7 not reported: no such feature
  const CpuidRegs leaf7 = cpu.cpuid(7, 0);
  if (!(leaf7.ecx & (1u << 11))) return false;
  const CpuidRegs leaf1 = cpu.cpuid(1, 0);
  const std::uint32_t xsave = 1u << 26, osxsave = 1u << 27, fma = 1u << 12, f16c = 1u << 29;
  if ((leaf1.ecx & (xsave | osxsave)) != (xsave | osxsave)) return false;
  // XGETBV faults unless the OS enabled XSAVE, hence only now.
  const std::uint64_t needed = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
  if ((cpu.read_xcr0() & needed) != needed) return false;
  return (leaf1.ecx & (fma | f16c)) == (fma | f16c);
}

CpuAccess native_cpu_access() {
  CpuAccess access;
#if defined(__x86_64__) || defined(__i386__)
  access.cpuid = [](std::uint32_t leaf, std::uint32_t subleaf) {
    CpuidRegs r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
  };
  access.read_xcr0 = [] {
    std::uint32_t lo = 0, hi = 0;
    // ECX 0 selects XCR0, which comes back split over EDX and EAX and is joined below.
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
  };
#else
  // All-zero registers end the test at leaf 0, as 0 is below 7, so the answer on other processors
  // is false.
  access.cpuid = [](std::uint32_t, std::uint32_t) { return CpuidRegs{}; };
  access.read_xcr0 = [] { return std::uint64_t{0}; };
#endif
  return access;
}

bool cpu_has_avx512_vnni() {
  static const bool has = detect_avx512_vnni(native_cpu_access());
  return has;
}

unsigned logical_processor_count() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, which a bare cast would turn into a huge count.
  return n > 0 ? static_cast<unsigned>(n) : 0;
}

}  // namespace selvane::engine
