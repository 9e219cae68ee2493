#pragma once

#include "collect/linux/filereader.h"
#include "collect/linux/linkdump.h"
#include "metrics/node/networkdevices.h"

// A network device's attributes as sysfs writes them in
// sys/class/net/<device>/: taken from the device's record in one link dump
// where there is one, and from its files where not.
namespace collect::node {

// The operstate, carrier, mtu, address, broadcast and alias, as the files
// give them (trimmed); speed and duplex are not in a dump and stay as they are.
void takeLinkAttributes(const rtnetlink::LinkRecord& link, metrics::node::DeviceAttributes& device);

// Whether sysfs gives the link's speed and duplex: only while it runs (up);
// otherwise their files refuse to be read, as carrier's does.
bool hasLinkSettings(const rtnetlink::LinkRecord& link);

// The device's files of metrics::node::kDeviceAttributeFiles, opened from its
// own directory; with onlySettings, just speed and duplex.
void readAttributeFiles(FileReader& files, metrics::node::DeviceAttributes& device,
                        bool onlySettings = false);

} // namespace collect::node
