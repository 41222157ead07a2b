// The host's network interfaces as peer-to-peer candidates gather on them, and
// an estimate of each network's quality from its sessions' samples. The
// manager keeps one Network per interface for its whole life, so every
// enumeration hands out the same objects and only refreshes their addresses.
// Used on the networking thread only; no locks.
#ifndef NET_BASE_NETWORK_H_
#define NET_BASE_NETWORK_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace netbase {

// A session that feeds quality samples to the network it runs over.
class QualitySession {
 public:
  virtual ~QualitySession() {}
  virtual bool HasQualitySample() = 0;
  virtual double CurrentQualitySample() = 0;
};

class Network {
 public:
  // An enumerated interface: |ip| is its first IPv4 address (host order).
  Network(const std::string& name, uint32_t ip, const std::string& description,
          const std::vector<uint8_t>& hardware_address);
  // A network read back from saved state.
  Network(const std::string& name, uint32_t ip);

  const std::string& name() const { return name_; }
  std::string description() const { return description_; }
  uint32_t ip() const { return ip_; }
  void set_ip(uint32_t ip);
  // Every IPv4 address of the interface (host order), the first being ip().
  const std::vector<uint32_t>& ips() const { return ips_; }
  void set_ips(const std::vector<uint32_t>& ips);
  std::vector<uint8_t> hardware_address() const { return hardware_address_; }

  // "Net[" + the name up to its first space + ":" + the dotted address + "]".
  std::string ToString() const;

  // Sessions are not owned; each registers at most once.
  void StartSession(QualitySession* session);
  void StopSession(QualitySession* session);

  void EstimateQuality();
  double quality() const { return quality_; }
  void AddDataPoint(uint32_t time, double value);

  std::string SaveState();
  void RestoreState(const std::string& state);

 private:
  std::string name_;
  std::string description_;
  uint32_t ip_;
  std::vector<uint32_t> ips_;
  std::vector<uint8_t> hardware_address_;
  std::vector<QualitySession*> sessions_;  // Not owned.
  double uniform_numerator_;
  double uniform_denominator_;
  double exponential_numerator_;
  double exponential_denominator_;
  uint32_t last_data_time_;
  double quality_;
};

// Enumerates the interfaces that are up, IPv4 and not loopback. Owns every
// Network it hands out; they stay valid for the manager's life.
class NetworkManager {
 public:
  NetworkManager();
  virtual ~NetworkManager();

  // Appends one network per interface to |networks| (not cleared first).
  virtual void GetNetworks(std::vector<Network*>& networks);
  // New network objects for the current interfaces, owned by the caller.
  void CreateNetworks(std::vector<Network*>& networks);

  std::string SaveState();
  void RestoreState(const std::string& state);

 private:
  std::map<std::string, Network*> networks_;  // Owned, by name.
  std::vector<Network*> replaced_;  // Owned: restored over, still held by others.
};

// The saved-state text maps: "{key=value,...}" in key order, no escaping.
std::string FormatMap(const std::map<std::string, std::string>& map);
void ParseMap(const std::string& text, std::map<std::string, std::string>& map);

}  // namespace netbase

#endif  // NET_BASE_NETWORK_H_
