/*
 * Decides which errno codes warrant a retry and maps the exception being handled to an errno code.
 */
#include "core/common/ErrorCodes.h"

#include <cerrno>
#include <new>
#include <system_error>

namespace melodrift {

bool IsRetryCode(int ACode)
{
    return ACode == EIO || ACode == EAGAIN;
}

int CodeOfCurrentException()
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (const std::system_error& e) {
        // A system error carrying code 0 still counts as a failure and is reported as EIO.
        return e.code().value() != 0 ? e.code().value() : EIO;
    } catch (...) {
        return EIO;
    }
}

} // namespace melodrift
