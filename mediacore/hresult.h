// The result codes of Mediacore's device operations, in the form the
// engine's callers compare them: 0 success, negative failure.
#ifndef MEDIACORE_HRESULT_H_
#define MEDIACORE_HRESULT_H_

#include <cstdint>

typedef int32_t HRESULT;
constexpr HRESULT S_OK = 0;                                        // Done.
constexpr HRESULT S_FALSE = 1;                                     // Done; nothing matched.
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);      // The system failed.
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);   // A null output.
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);  // A count or index is wrong.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);   // Not built here.

inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

#endif  // MEDIACORE_HRESULT_H_
