#pragma once

#include <QString>
#include <optional>

// Work folders that only their owner may read: in the user's cache folder, and in the system's
// temporary folder, which other users of the machine share.
namespace veilmark::platform {

// The name under which one user's folder `name` lives in the shared temporary folder:
// the name with the user's id appended.
QString per_user_name(const QString& name);

// Makes `path` (and missing parents) a folder that only this user can read, or checks that
// an existing one is fit to use: a real folder (not a link) owned by this user; a folder of
// ours with wider permissions is narrowed to the owner. False when it is not fit.
bool ensure_private_folder(const QString& path);

// True when `path` is a real folder (not a link) that belongs to this user.
bool is_own_folder(const QString& path);

// True when `path` names a link (to anything, or dangling).
bool is_link(const QString& path);

// The modification time, in seconds since the epoch, of the entry itself (a link's own
// time, never its target's); none when it cannot be read.
std::optional<double> own_modification_time(const QString& path);

} // namespace veilmark::platform
