// The subscription interface of the property objects: subscribers are
// handed over as shared pointers, and the publisher keeps only a weak
// reference, so subscribing never keeps a subscriber alive.
#ifndef TOVO_PROPMGR_PUBLISHER_H_
#define TOVO_PROPMGR_PUBLISHER_H_

#include <memory>

namespace tovo {

template <typename N>
class Publisher {
 public:
  virtual ~Publisher() {}
  virtual void Subscribe(std::shared_ptr<N> subscriber) = 0;
  virtual void Unsubscribe(std::shared_ptr<N> subscriber) = 0;
};

}  // namespace tovo

#endif  // TOVO_PROPMGR_PUBLISHER_H_
