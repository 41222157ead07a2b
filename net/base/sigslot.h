// Typed signals of the networking layers. A sender owns signal members
// (sigs::signal0 ... sigs::signal8); a receiver derives from sigs::has_slots<>
// and connects its member functions to them:
//
//   class Reader : public sigs::has_slots<> {
//    public:
//     void OnReadEvent(AsyncSocket* socket);
//   };
//   socket->SignalReadEvent.connect(&reader, &Reader::OnReadEvent);
//   SignalReadEvent.emit(this);  // or SignalReadEvent(this)
//
// Destroying either side removes the connections on both sides. A signal and
// its receivers normally live on the thread that owns them; the locks below
// only make the bookkeeping safe when a receiver goes away on another thread.
//
// Locking: every signal and every receiver has its own recursive lock. Signal
// operations take the signal's lock and, inside it, the receiver's lock. A
// receiver that disconnects itself from all its signals (its destructor) holds
// only its own lock and merely tries the signal's lock; when that is busy it
// lets go of its own and tries again, so the two orders can never block each
// other. A signal stays alive while it is in a receiver's sender set, since a
// dying signal must first take the receiver's lock to leave that set.
//
// An emission holds the signal's lock across the slot calls, so a receiver
// that is being destroyed on another thread waits until the emission is over
// before its connection goes (a receiver whose slots may run on another
// thread calls disconnect_all() first thing in its own destructor, so that no
// slot reaches its half-destroyed members). Connections removed during an
// emission are only marked and are freed when the outermost emission ends,
// so a walk never touches a freed connection.
#ifndef NET_BASE_SIGSLOT_H_
#define NET_BASE_SIGSLOT_H_

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "net/base/criticalsection.h"

namespace sigs {

// The lock policy of every signal and receiver: one recursive critical
// section per object.
class multi_threaded_local {
 public:
  multi_threaded_local() = default;
  // A copy gets a fresh lock of its own.
  multi_threaded_local(const multi_threaded_local&) {}
  multi_threaded_local& operator=(const multi_threaded_local&) { return *this; }
  virtual ~multi_threaded_local() = default;

  // Not virtual: a signal takes a receiver's lock while that receiver may be
  // in its destructor on another thread, where a virtual call would race with
  // the destructor's change of the object's dynamic type.
  void lock() { cs_.Enter(); }
  void unlock() { cs_.Leave(); }
  bool try_lock() { return cs_.TryEnter(); }

 private:
  netbase::CriticalSection cs_;
};

template <class mt_policy>
class lock_block {
 public:
  explicit lock_block(mt_policy* mtx) : mtx_(mtx) { mtx_->lock(); }
  ~lock_block() { mtx_->unlock(); }
  lock_block(const lock_block&) = delete;
  lock_block& operator=(const lock_block&) = delete;

 private:
  mt_policy* mtx_;
};

template <class mt_policy>
class has_slots;

template <class mt_policy>
class _signal_base : public mt_policy {
 public:
  typedef void (*remove_fn)(_signal_base* self, has_slots<mt_policy>* receiver);

  // Deletes every connection to |receiver| without calling back into it.
  // The caller holds this signal's lock. Not a virtual call: a receiver calls
  // it while the signal may be entering its destructor on another thread
  // (which then waits for the signal's lock), and the function stays the
  // same for the whole life of the signal.
  void remove_receiver(has_slots<mt_policy>* receiver) { remove_(this, receiver); }

 protected:
  explicit _signal_base(remove_fn remove) : remove_(remove) {}

 private:
  const remove_fn remove_;
};

// The receiver base. Records the signals that hold at least one connection to
// it, so that its destruction removes them.
template <class mt_policy = multi_threaded_local>
class has_slots : public mt_policy {
 public:
  has_slots() = default;
  // Receivers are never copied: a copy would not carry the connections.
  has_slots(const has_slots&) = delete;
  has_slots& operator=(const has_slots&) = delete;

  virtual ~has_slots() { disconnect_all(); }

  void signal_connect(_signal_base<mt_policy>* sender) {
    lock_block<mt_policy> lock(this);
    senders_.insert(sender);
  }

  void signal_disconnect(_signal_base<mt_policy>* sender) {
    lock_block<mt_policy> lock(this);
    senders_.erase(sender);
  }

  // Removes this receiver from every signal it is connected to.
  void disconnect_all() {
    this->lock();
    unsigned spins = 0;
    while (!senders_.empty()) {
      _signal_base<mt_policy>* sender = *senders_.begin();
      // The sender is alive: it cannot leave the set without our lock.
      if (sender->try_lock()) {
        sender->remove_receiver(this);
        senders_.erase(sender);
        sender->unlock();
        spins = 0;
        continue;
      }
      // The sender is busy on another thread (emitting, or waiting for our
      // lock to drop us from its list). Let it go on, then look again.
      this->unlock();
      if (++spins < 64) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      this->lock();
    }
    this->unlock();
  }

 private:
  std::set<_signal_base<mt_policy>*> senders_;  // Guarded by this object's lock.
};

template <class mt_policy, class... Args>
class _connection_base {
 public:
  explicit _connection_base(has_slots<mt_policy>* dest) : dest_(dest) {}
  virtual ~_connection_base() = default;
  has_slots<mt_policy>* destination() const { return dest_; }
  // By reference: the emitting signal holds the values for the whole pass,
  // so each slot copies only what it takes by value.
  virtual void emit(const Args&... args) = 0;

  bool dead = false;  // Removed during an emission; freed when it ends.

 private:
  has_slots<mt_policy>* const dest_;
};

template <class dest_type, class mt_policy, class... Args>
class _connection : public _connection_base<mt_policy, Args...> {
 public:
  typedef void (dest_type::*member_fn)(Args...);
  _connection(dest_type* object, member_fn fn)
      : _connection_base<mt_policy, Args...>(object), object_(object), fn_(fn) {}
  void emit(const Args&... args) override { (object_->*fn_)(args...); }

 private:
  dest_type* const object_;
  const member_fn fn_;
};

// A signal of any arity; signal0 ... signal8 name its forms.
template <class mt_policy, class... Args>
class _signal_impl : public _signal_base<mt_policy> {
 public:
  typedef _connection_base<mt_policy, Args...> connection;

  _signal_impl() : _signal_base<mt_policy>(&_signal_impl::remove_receiver_of) {}
  // Signals are never copied: the receivers would not know the copy.
  _signal_impl(const _signal_impl&) = delete;
  _signal_impl& operator=(const _signal_impl&) = delete;

  ~_signal_impl() override { disconnect_all(); }

  // Appends a connection to |member| of |receiver|; connecting the same pair
  // twice makes two connections.
  template <class dest_type>
  void connect(dest_type* receiver, void (dest_type::*member)(Args...)) {
    lock_block<mt_policy> lock(this);
    connections_.emplace_back(
        new _connection<dest_type, mt_policy, Args...>(receiver, member));
    static_cast<has_slots<mt_policy>*>(receiver)->signal_connect(this);
  }

  // Calls every connection in the order of connection. Connections added by a
  // slot are called in the same emission; connections removed by a slot are
  // not called any more.
  void emit(Args... args) {
    lock_block<mt_policy> lock(this);
    emission_guard guard(this);
    // By index: a slot may append (and so move the storage), but nothing is
    // erased while an emission runs.
    for (size_t i = 0; i < connections_.size(); ++i) {
      connection* c = connections_[i].get();
      if (!c->dead) c->emit(args...);
    }
  }
  void operator()(Args... args) { emit(std::forward<Args>(args)...); }

  // Removes the first connection to |receiver|; later ones stay.
  void disconnect(has_slots<mt_policy>* receiver) {
    lock_block<mt_policy> lock(this);
    bool removed = false;
    bool others = false;
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->dead || (*it)->destination() != receiver) {
        ++it;
        continue;
      }
      if (removed) {
        others = true;
        break;
      }
      removed = true;
      it = remove(it);
    }
    // The receiver keeps this signal in its set while any connection to it
    // remains, so that its destruction still removes that connection.
    if (removed && !others) receiver->signal_disconnect(this);
  }

  void disconnect_all() {
    lock_block<mt_policy> lock(this);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (!(*it)->dead) (*it)->destination()->signal_disconnect(this);
      it = remove(it);
    }
  }

  void remove_receiver(has_slots<mt_policy>* receiver) {
    lock_block<mt_policy> lock(this);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (!(*it)->dead && (*it)->destination() == receiver) {
        it = remove(it);
      } else {
        ++it;
      }
    }
  }

  bool is_empty() {
    lock_block<mt_policy> lock(this);
    for (const auto& c : connections_) {
      if (!c->dead) return false;
    }
    return true;
  }

 private:
  typedef std::vector<std::unique_ptr<connection>> connection_list;

  static void remove_receiver_of(_signal_base<mt_policy>* self, has_slots<mt_policy>* receiver) {
    static_cast<_signal_impl*>(self)->remove_receiver(receiver);
  }

  // Counts nested emissions and sweeps removed connections after the last.
  class emission_guard {
   public:
    explicit emission_guard(_signal_impl* s) : s_(s) { ++s_->emitting_; }
    ~emission_guard() {
      if (--s_->emitting_ == 0 && s_->dead_count_ > 0) {
        auto& list = s_->connections_;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [](const std::unique_ptr<connection>& c) { return c->dead; }),
                   list.end());
        s_->dead_count_ = 0;
      }
    }

   private:
    _signal_impl* s_;
  };

  // Frees the connection at |it|, or only marks it while an emission may be
  // walking over it. Returns the next position.
  typename connection_list::iterator remove(typename connection_list::iterator it) {
    if (emitting_ > 0) {
      if (!(*it)->dead) {
        (*it)->dead = true;
        ++dead_count_;
      }
      return ++it;
    }
    return connections_.erase(it);
  }

  connection_list connections_;  // Owned; guarded by this signal's lock.
  int emitting_ = 0;             // Depth of emissions on the holding thread.
  int dead_count_ = 0;           // Marked connections awaiting the sweep.
};

template <class mt_policy = multi_threaded_local>
class signal0 : public _signal_impl<mt_policy> {};
template <class A1, class mt_policy = multi_threaded_local>
class signal1 : public _signal_impl<mt_policy, A1> {};
template <class A1, class A2, class mt_policy = multi_threaded_local>
class signal2 : public _signal_impl<mt_policy, A1, A2> {};
template <class A1, class A2, class A3, class mt_policy = multi_threaded_local>
class signal3 : public _signal_impl<mt_policy, A1, A2, A3> {};
template <class A1, class A2, class A3, class A4, class mt_policy = multi_threaded_local>
class signal4 : public _signal_impl<mt_policy, A1, A2, A3, A4> {};
template <class A1, class A2, class A3, class A4, class A5,
          class mt_policy = multi_threaded_local>
class signal5 : public _signal_impl<mt_policy, A1, A2, A3, A4, A5> {};
template <class A1, class A2, class A3, class A4, class A5, class A6,
          class mt_policy = multi_threaded_local>
class signal6 : public _signal_impl<mt_policy, A1, A2, A3, A4, A5, A6> {};
template <class A1, class A2, class A3, class A4, class A5, class A6, class A7,
          class mt_policy = multi_threaded_local>
class signal7 : public _signal_impl<mt_policy, A1, A2, A3, A4, A5, A6, A7> {};
template <class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8,
          class mt_policy = multi_threaded_local>
class signal8 : public _signal_impl<mt_policy, A1, A2, A3, A4, A5, A6, A7, A8> {};

}  // namespace sigs

#endif  // NET_BASE_SIGSLOT_H_
