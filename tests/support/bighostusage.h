#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Who uses the made-up large host: a unified control group hierarchy at
// sys/fs/cgroup (mounted so in proc/self/mountinfo) with systemd's slices,
// services, mounts and user sessions, podman containers and a Kubernetes
// tree of pods and their containers, each group with its ten files; and
// processes with their /proc/<pid>/stat and cgroup files. writeSnapshot()
// and writeCounters() of bighost.h write them with the rest; the same
// snapshot number always writes the same bytes.
namespace bighost {

// Groups within kGroupsDepth levels below the hierarchy's root, by kind,
// and those deeper (the containers of burstable and best-effort pods, the
// units inside users' managers).
constexpr int kGroupsDepth = 3;
constexpr int kGroups = 1000;
constexpr int kSlices = 11;
constexpr int kServices = 845;
constexpr int kScopes = 11;
constexpr int kMounts = 3; // of no kind of their own
constexpr int kPodmanContainers = 30;
constexpr int kPodContainers = 20; // of guaranteed pods, within the depth
constexpr int kPods = 80;
constexpr int kDeepGroups = 150;
static_assert(kSlices + kServices + kScopes + kMounts + kPodmanContainers + kPodContainers +
                  kPods ==
              kGroups);

constexpr int kProcesses = 5000;

// The hierarchy's directory below the root.
QString cgroupHierarchy();

// The groups' paths below the hierarchy: those within kGroupsDepth levels,
// and those deeper.
QStringList groupNames();
QStringList deepGroupNames();

// The processes' ids, rising, PID 1 first.
QList<qint64> processIds();

// The groups' and processes' directories and the files that stay as they
// are; then the files that move, over a tree that writeUsageLayout() made.
bool writeUsageLayout(const QString& root);
bool writeUsageCounters(const QString& root, int snapshot);

} // namespace bighost
