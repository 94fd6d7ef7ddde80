#pragma once
// Exit codes of the workers. Each cause has its own code; the split and the join keep
// their historical numbers for the causes they always had.
namespace varo {

constexpr int EXIT_SUCCESS_CODE = 0;

// Split.
constexpr int SPILL_NO_SOURCE = -1;        // the source cannot be opened
constexpr int SPILL_SHORT_SOURCE = -2;     // the source is shorter than one part
constexpr int SPILL_NO_BUFFER = -3;        // the copy buffer cannot be allocated
constexpr int SPILL_CANNOT_CREATE = -4;    // a fragment cannot be created
// Join.
constexpr int BUILD_CANNOT_CREATE = -1;    // the output cannot be created
constexpr int BUILD_NO_BUFFER = -2;        // the copy buffer cannot be allocated
constexpr int BUILD_NO_FIRST = -3;         // fragment 0 is missing
constexpr int BUILD_GAP = -4;              // a fragment is missing before a higher one
// Both.
constexpr int OP_READ_FAILED = -5;
constexpr int OP_WRITE_FAILED = -6;
constexpr int OP_CANCELLED = -7;
constexpr int OP_NO_THREAD = -8;           // the worker thread could not be started
constexpr int OP_FILE_CHANGED = -9;        // the source or a fragment changed length meanwhile
constexpr int SPILL_EMPTY_SOURCE = -11;    // the source is empty: nothing to split
// Join against the set's checksum list.
constexpr int BUILD_MISSING_LISTED = -12;  // a fragment the list names is missing
constexpr int BUILD_DAMAGED = -13;         // a fragment's checksum does not match the list
constexpr int BUILD_BAD_LIST = -14;        // the list cannot be read, or a line is malformed
// What the destination cannot hold, found before anything is written.
constexpr int SPILL_PART_TOO_LARGE = -15;  // a part is larger than the largest file it holds
constexpr int BUILD_OUTPUT_TOO_LARGE = -16; // the joined file is larger than that
constexpr int OP_NO_ROOM = -17;            // the new data, or its files, do not fit in its free space
// Join: a fragment of the set lies beyond what its checksum list names.
constexpr int BUILD_UNLISTED = -18;
// Memory ran out outside the copy buffer (a list of millions of fragments, say).
constexpr int OP_NO_MEMORY = -19;
// Anything else that went wrong inside the program, told rather than ending it.
constexpr int OP_INTERNAL_ERROR = -20;
// A name of the set is longer than the destination's file system takes.
constexpr int OP_NAME_TOO_LONG = -21;
// Join: the set is the volumes of an archive that concatenation does not rebuild.
constexpr int BUILD_ARCHIVE_VOLUMES = -22;
// Join, unverified: a first volume ".000" shorter than the next, as some tools write
// beside ".001"; joined in, it would make a wrong file.
constexpr int BUILD_NOT_A_VOLUME = -23;
// Join in place: the set cannot be joined so (no list, another file system, ...).
constexpr int BUILD_NOT_IN_PLACE = -24;

}  // namespace varo
