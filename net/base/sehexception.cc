/*
 * Translates structured-exception codes into names and typed exceptions, after giving registered
 * filters a chance to claim them. ThrowSehException asks the shared filter list first, and only an
 * unclaimed code goes on to select an exception class. The exception keeps the code, and its
 * what() looks the name up again in the constant table. One mutex guards the filter list and stays
 * held while filters run, so a filter must not call back into the list.
 */
#include "net/base/sehexception.h"

#include <algorithm>

namespace mox {

namespace {

struct CodeName {
  uint32_t code;
  const char* name;
};

const CodeName kCodeNames[] = {
    {0x80000001u, "EXCEPTION_GUARD_PAGE"},
    {0x80000002u, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {0x80000003u, "EXCEPTION_BREAKPOINT"},
    {0x80000004u, "EXCEPTION_SINGLE_STEP"},
    {0xC0000005u, "EXCEPTION_ACCESS_VIOLATION"},
    {0xC0000006u, "EXCEPTION_IN_PAGE_ERROR"},
    {0xC0000008u, "EXCEPTION_INVALID_HANDLE"},
    {0xC000001Du, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {0xC0000025u, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {0xC0000026u, "EXCEPTION_INVALID_DISPOSITION"},
    {0xC000008Cu, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008Du, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    {0xC000008Eu, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {0xC000008Fu, "EXCEPTION_FLT_INEXACT_RESULT"},
    {0xC0000090u, "EXCEPTION_FLT_INVALID_OPERATION"},
    {0xC0000091u, "EXCEPTION_FLT_OVERFLOW"},
    {0xC0000092u, "EXCEPTION_FLT_STACK_CHECK"},
    {0xC0000093u, "EXCEPTION_FLT_UNDERFLOW"},
    {0xC0000094u, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {0xC0000095u, "EXCEPTION_INT_OVERFLOW"},
    {0xC0000096u, "EXCEPTION_PRIV_INSTRUCTION"},
    {0xC00000FDu, "EXCEPTION_STACK_OVERFLOW"},
    {0xC000013Au, "CONTROL_C_EXIT"},
};

}  // namespace

const char* SehCodeName(uint32_t code) {
  for (const CodeName& c : kCodeNames) {
    if (c.code == code) return c.name;
  }
  return "Unknown exception type";
}

// Copies the two pointers but not the records behind them, so those must outlive any use through
// exceptionPointers(). A null argument gives two null pointers.
Win32SehException::Win32SehException(uint32_t code, ExceptionPointers* pointers,
                                     const std::string& message)
    : OsException(static_cast<int>(code), message),
      pointers_(pointers ? *pointers : ExceptionPointers{nullptr, nullptr}) {}

const char* Win32SehException::what() const noexcept {
  // The code is stored as an int, so 0xC0000005 is held as -1073741819; the cast back to unsigned
  // restores the value the table lists.
  return SehCodeName(static_cast<uint32_t>(code()));
}

SehFilterList& SehFilterList::Instance() {
  static SehFilterList* list = new SehFilterList();  // Lives to the end: faults may come late.
  return *list;
}

void SehFilterList::Add(SehFilter filter) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A filter is listed at most once, so a single Remove undoes any number of Adds.
  if (std::find(filters_.begin(), filters_.end(), filter) == filters_.end()) {
    filters_.push_back(filter);
  }
}

void SehFilterList::Remove(SehFilter filter) {
  std::lock_guard<std::mutex> lock(mutex_);
  filters_.erase(std::remove(filters_.begin(), filters_.end(), filter), filters_.end());
}

bool SehFilterList::Claims(const SehFilterInfo& info, bool blocking) {
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  if (blocking) {
    lock.lock();
  } else if (!lock.try_lock()) {
    // Here false means that no filter was asked, and the caller sees the fault as unclaimed.
    return false;
  }
  for (SehFilter filter : filters_) {
    if (filter && filter(&info)) return true;
  }
  return false;
}

void ThrowSehException(uint32_t code, ExceptionPointers* pointers) {
  SehFilterInfo info = {code, pointers};
  if (SehFilterList::Instance().Claims(info)) return;
  switch (code) {
    case kExceptionAccessViolation:
      throw SpecificWin32SehException<kExceptionAccessViolation>(pointers);
    case kExceptionInPageError:
      throw SpecificWin32SehException<kExceptionInPageError>(pointers);
    case kExceptionIllegalInstruction:
      throw SpecificWin32SehException<kExceptionIllegalInstruction>(pointers);
    case kExceptionIntDivideByZero:
      throw SpecificWin32SehException<kExceptionIntDivideByZero>(pointers);
    case kExceptionStackOverflow:
      throw SpecificWin32SehException<kExceptionStackOverflow>(pointers);
    default:
      break;
  }
  // Both ends are inclusive: 0xC0000093 lands here, while 0xC0000095 falls through to the general
  // class.
  if (code >= 0xC000008Du && code <= 0xC0000093u) throw FloatingPointException(code, pointers);
  throw Win32SehException(code, pointers);
}

}  // namespace mox
