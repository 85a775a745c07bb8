// The configuration file (being built).
#include "image/config_file.h"

namespace Zorbin_data {

std::string ConfigurationText() { return {}; }
std::string ConfigFileName(const std::string& chosen) { return chosen; }
bool WriteConfigurationFile(const std::string&, const std::string&, std::string* error) {
  if (error) *error = "not implemented";
  return false;
}
LoadResult LoadConfigurationFile(const std::string&) { return {false, "not implemented"}; }
LoadResult LoadConfigurationText(const std::string&) { return {false, "not implemented"}; }
bool FindConfigValue(const std::vector<std::string>&, const std::string&, const std::string&, std::string*) {
  return false;
}

}  // namespace Zorbin_data
