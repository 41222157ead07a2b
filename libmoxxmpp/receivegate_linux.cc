// The process-wide barrier of the receive gate: the kernel's membarrier in
// its private expedited form, which interrupts every processor that runs a
// thread of this process and has it execute a full barrier there.
#include "libmoxxmpp/receivegate.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "libmoxxmpp/moxlog.h"

namespace mox {

namespace {

bool RegisterExpeditedBarriers() {
  const long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  // Registered once for the whole process; it stays so.
  return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

}  // namespace

bool AsymmetricBarriersAvailable() {
  static const bool available = RegisterExpeditedBarriers();
  return available;
}

void HeavyBarrier() {
  // Registered and answered on query, it has no other way to fail; a
  // failure would leave a pass unordered, so it is loud.
  if (syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0) {
    MOXLOG(4) << "ASSERTION FAILED!: (membarrier (MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)";
  }
}

}  // namespace mox
