// The build's update channel, from the build settings.
#include "build_settings.h"
#include "update_service/channel.h"

namespace nuvrel {

const UpdateChannel& build_update_channel() {
  static const UpdateChannel channel = [] {
    UpdateChannel built = update_channel_for_host(UPDATE_HOST);
    built.public_key = std::string(UPDATE_PUBLIC_KEY);
    built.installed_version = std::string(APP_VERSION);
    if (!UPDATE_CA_FILE.empty()) built.client.ca_file = std::string(UPDATE_CA_FILE);
    return built;
  }();
  return channel;
}

}  // namespace nuvrel
