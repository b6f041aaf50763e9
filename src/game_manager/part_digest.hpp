// The digest state of a kept part file, saved beside it when a transfer ends
// early, so the transfer that resumes it reads none of its bytes again: the
// state of the SHA-256 over exactly the bytes the part holds, in the file
// ".vyr_<16 hex>.part.digest" beside ".vyr-<16 hex>.part".
//
// A state is taken only while it is certainly the part's: it names the part
// and the manifest entry it belongs to, covers exactly the part's size, and
// the part's device, inode, modification and change times are those of when
// it was saved (any write to the part, a copy or a replacement changes one of
// them); a checksum over the whole state finds a damaged one. Anything else
// falls back to reading the part. The part is flushed before its state is
// written (and the file times' coarse tick waited out, so a later write
// shows), so a state that outlives a power loss speaks of bytes that did.
// Either way a file is committed only when the SHA-256 over all its bytes
// matches the manifest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "game_manager/file_digest.hpp"
#include "game_manager/manifest.hpp"
#include "platform/file_io/part_file.hpp"

namespace vyr::game_manager {

// The name of the state file of a part file's name.
std::string part_digest_name(const std::string& part_name);

// The name of the part whose digest state a file name is, or nullopt when it
// is not one.
std::optional<std::string> part_of_digest_name(std::string_view name);

// Flushes the part and writes the state of `digest` beside it, when the
// digest covers exactly the part's bytes. Failing quietly loses nothing: the
// next transfer reads the part instead.
void save_part_digest(const std::string& dir, const std::string& part_name, const FileInfo& info,
                      platform::PartFile& part, const Sha256& digest);

// The digest over the `have` bytes the open part holds, when its saved state
// is certainly theirs. The state file is removed whatever it held: once the
// part grows it no longer matches.
std::optional<Sha256> load_part_digest(const std::string& dir, const std::string& part_name, const FileInfo& info,
                                       platform::PartFile& part, std::uint64_t have);

// Removes the part's state, if any.
void remove_part_digest(const std::string& dir, const std::string& part_name);

}  // namespace vyr::game_manager
