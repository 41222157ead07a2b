/*
 * Keeps a lasting Network object for each interface name and estimates its quality from samples.
 * GetNetworks enumerates the host and carries fresh addresses over to the objects already known,
 * so their sessions and statistics survive. EstimateQuality pulls samples from the registered
 * sessions into running sums and derives the quality from them. Those sums can be saved as text
 * and restored, with each network's map nested inside the manager's.
 */
#include "net/base/network.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>

#include "net/base/logging.h"
#include "net/base/netinterfaces_linux.h"
#include "net/base/timeutils.h"

namespace netbase {

namespace {

const double kAlpha = 0.5;                       // Weight of a new sample.
const double kLambda = std::log(2.0) / 2000.0;  // Half-life of 2000 ms.
const double kDefaultQuality = 3.35;
const double kEpsilon = DBL_EPSILON;

std::string DottedIP(uint32_t ip) {
  char text[16];
  snprintf(text, sizeof(text), "%u.%u.%u.%u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF,
           (ip >> 8) & 0xFF, ip & 0xFF);
  return text;
}

// Numbers in saved state are written and read in the C locale, whatever the
// process locale is.
std::string DoubleToString(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

template <typename T>
void FromString(const std::string& text, T* value) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  T parsed;
  if (in >> parsed) *value = parsed;  // A missing or bad value leaves the field as it was.
}

// Holds a reference to the text, which must therefore outlive the parser.
class MapParser {
 public:
  explicit MapParser(const std::string& text) : text_(text), pos_(0) {}

  // A mismatch is only logged: the wrong character is consumed and parsing goes on.
  void ParseCheck(char c) {
    if (pos_ >= text_.size() || text_[pos_++] != c) {
      LOG(LS_ERROR) << "Expecting '" << c << "'";
    }
  }

  // Separators count only outside braces, which lets a value be a map itself. In {a={x=1,y=2},b=3}
  // the value of a is {x=1,y=2}, and the comma after it ends the string.
  std::string ParseString() {
    std::string result;
    int depth = 0;
    while (pos_ < text_.size()) {
      char ch = text_[pos_];
      if (depth == 0 && (ch == '=' || ch == ',' || ch == '}')) break;
      if (ch == '{') ++depth;
      if (ch == '}') --depth;
      result.push_back(ch);
      ++pos_;
    }
    return result;
  }

  bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  void Skip() { ++pos_; }
  bool AtEnd() const { return pos_ >= text_.size(); }

 private:
  const std::string& text_;
  size_t pos_;
};

}  // namespace

std::string FormatMap(const std::map<std::string, std::string>& map) {
  std::string text = "{";
  bool first = true;
  for (const auto& entry : map) {
    if (!first) text += ",";
    first = false;
    text += entry.first + "=" + entry.second;
  }
  return text + "}";
}

// Adds to the map without clearing it; a repeated key takes its last value. Empty text changes
// nothing and logs nothing.
void ParseMap(const std::string& text, std::map<std::string, std::string>& map) {
  if (text.empty()) return;
  MapParser parser(text);
  parser.ParseCheck('{');
  while (true) {
    std::string key = parser.ParseString();
    parser.ParseCheck('=');
    std::string value = parser.ParseString();
    map[key] = value;
    if (!parser.Peek(',')) break;
    parser.Skip();
  }
  parser.ParseCheck('}');
  if (!parser.AtEnd()) {
    LOG(LS_ERROR) << "Unexpected characters at end";
  }
}

///////////////////////////////////////////////////////////////////////////////
// Network
///////////////////////////////////////////////////////////////////////////////

Network::Network(const std::string& name, uint32_t ip, const std::string& description,
                 const std::vector<uint8_t>& hardware_address)
    : name_(name),
      description_(description),
      ip_(ip),
      ips_(1, ip),
      hardware_address_(hardware_address),
      uniform_numerator_(0),
      uniform_denominator_(0),
      exponential_numerator_(0),
      exponential_denominator_(0),
      last_data_time_(Time()),
      quality_(kDefaultQuality) {}

Network::Network(const std::string& name, uint32_t ip)
    : Network(name, ip, std::string(), std::vector<uint8_t>()) {}

// Replaces just the first address, keeping ip_ equal to ips_[0]; the others stay.
void Network::set_ip(uint32_t ip) {
  ip_ = ip;
  if (ips_.empty()) {
    ips_.push_back(ip);
  } else {
    ips_[0] = ip;
  }
}

void Network::set_ips(const std::vector<uint32_t>& ips) {
  ips_ = ips;
  ip_ = ips_.empty() ? 0 : ips_[0];
}

std::string Network::ToString() const {
  return "Net[" + name_.substr(0, name_.find(' ')) + ":" + DottedIP(ip_) + "]";
}

// The pointer is kept and called on each estimate, so a session must be stopped before it is
// destroyed.
void Network::StartSession(QualitySession* session) {
  ASSERT(std::find(sessions_.begin(), sessions_.end(), session) == sessions_.end());
  sessions_.push_back(session);
}

void Network::StopSession(QualitySession* session) {
  auto it = std::find(sessions_.begin(), sessions_.end(), session);
  if (it != sessions_.end()) sessions_.erase(it);
}

void Network::EstimateQuality() {
  uint32_t now = Time();
  for (QualitySession* session : sessions_) {
    // The samples of one pass share one timestamp, so after the first of them the decay factor is
    // 1 and none fades another.
    if (session->HasQualitySample()) AddDataPoint(now, session->CurrentQualitySample());
  }
  // Unsigned subtraction survives a wrap of the clock: from 4294967290 to 10 is 16 ms.
  double dt = static_cast<double>(static_cast<uint32_t>(now - last_data_time_));
  double d = std::exp(-kLambda * dt);
  // Only the exponential half fades with age, so without new samples the estimate drifts towards
  // the plain mean of all samples.
  double numerator = d * exponential_numerator_ + uniform_numerator_;
  double denominator = d * exponential_denominator_ + uniform_denominator_;
  // Both denominators are zero until the first sample, and the default avoids dividing by them.
  quality_ = denominator < kEpsilon ? kDefaultQuality : numerator / denominator;
}

// Half of each sample's weight goes to a plain mean and half to a decaying one. A first sample of
// 4 makes both pairs 2 and 0.5, so the quality is 4. A sample of 2 taken 2000 ms later gives 3 and
// 1, and 2 and 0.75, so the quality is 5 / 1.75, about 2.86.
void Network::AddDataPoint(uint32_t time, double value) {
  uniform_numerator_ += kAlpha * value;
  uniform_denominator_ += kAlpha;
  double dt = static_cast<double>(static_cast<uint32_t>(time - last_data_time_));
  double d = std::exp(-kLambda * dt);
  exponential_numerator_ = (1 - kAlpha) * value + d * exponential_numerator_;
  exponential_denominator_ = (1 - kAlpha) + d * exponential_denominator_;
  // Set last, because the decay above needs the time of the previous sample.
  last_data_time_ = time;
}

std::string Network::SaveState() {
  std::map<std::string, std::string> state;
  state["lt"] = std::to_string(last_data_time_);
  state["un"] = DoubleToString(uniform_numerator_);
  state["ud"] = DoubleToString(uniform_denominator_);
  state["en"] = DoubleToString(exponential_numerator_);
  state["ed"] = DoubleToString(exponential_denominator_);
  return FormatMap(state);
}

// A missing key reads as an empty string, which leaves its field alone. The quality is not part of
// the state, so quality() changes only at the next EstimateQuality.
void Network::RestoreState(const std::string& state) {
  std::map<std::string, std::string> values;
  ParseMap(state, values);
  FromString(values["lt"], &last_data_time_);
  FromString(values["un"], &uniform_numerator_);
  FromString(values["ud"], &uniform_denominator_);
  FromString(values["en"], &exponential_numerator_);
  FromString(values["ed"], &exponential_denominator_);
}

///////////////////////////////////////////////////////////////////////////////
// NetworkManager
///////////////////////////////////////////////////////////////////////////////

NetworkManager::NetworkManager() {}

// RestoreState moves a pointer to replaced_ as it overwrites the map entry, so no network is
// deleted twice.
NetworkManager::~NetworkManager() {
  for (auto& entry : networks_) delete entry.second;
  for (Network* network : replaced_) delete network;
}

void NetworkManager::CreateNetworks(std::vector<Network*>& networks) {
  std::vector<InterfaceInfo> interfaces;
  if (!EnumerateInterfaces(&interfaces)) return;
  for (const InterfaceInfo& info : interfaces) {
    // ips[0] exists because EnumerateInterfaces returns only interfaces with an address.
    Network* network = new Network(info.name, info.ips[0], info.name, info.hardware);
    network->set_ips(info.ips);
    networks.push_back(network);
  }
}

// An interface that has gone stays in networks_ but is left out of the result, so it gets the same
// object if it returns.
void NetworkManager::GetNetworks(std::vector<Network*>& result) {
  std::vector<Network*> list;
  CreateNetworks(list);
  for (Network* network : list) {
    auto it = networks_.find(network->name());
    if (it != networks_.end()) {
      it->second->set_ips(network->ips());
      // The addresses are copied by now, and the caller gets the older object in place of this
      // one.
      delete network;
      network = it->second;
    } else {
      networks_[network->name()] = network;
    }
    result.push_back(network);
  }
}

std::string NetworkManager::SaveState() {
  std::map<std::string, std::string> state;
  for (auto& entry : networks_) state[entry.first] = entry.second->SaveState();
  return FormatMap(state);
}

void NetworkManager::RestoreState(const std::string& state) {
  std::map<std::string, std::string> values;
  ParseMap(state, values);
  for (const auto& entry : values) {
    // The restored network has address 0 until GetNetworks finds its interface, and it starts
    // without sessions.
    Network* network = new Network(entry.first, 0);
    network->RestoreState(entry.second);
    auto it = networks_.find(entry.first);
    // A network handed out before stays valid for whoever still holds it.
    if (it != networks_.end()) replaced_.push_back(it->second);
    networks_[entry.first] = network;
  }
}

}  // namespace netbase
