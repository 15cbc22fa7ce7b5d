#pragma once
// The error codes of one item's step in a transfer: which failures are worth a second try, and
// the code of a failure that surfaced as an exception.

namespace melodrift {

// A flaky USB read fails with EIO (or EAGAIN) and usually succeeds a moment later.
bool IsRetryCode(int ACode);

// The code of the exception being handled: ENOMEM for an allocation, the code of a system
// error, EIO for anything else. Call it only inside a catch block.
int CodeOfCurrentException();

} // namespace melodrift
