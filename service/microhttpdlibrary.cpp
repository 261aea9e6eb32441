// libmicrohttpd, opened the first time the status service calls it. Linked, it was
// loaded with GnuTLS and the libraries that brings at every start, though the service
// is off unless asked for; now a program without the service never maps them. Each call
// goes to the library's own function.

#include "openedlibrary.h"

#include <cstdarg>
#include <microhttpd.h>

namespace {

void *library()
{
    static void *const handle = openedlibrary::open(LEVMARK_MICROHTTPD_SONAME, "Status service");
    return handle;
}

} // namespace

struct MHD_Daemon *MHD_start_daemon(unsigned int flags, uint16_t port, MHD_AcceptPolicyCallback apc, void *apc_cls,
                                    MHD_AccessHandlerCallback dh, void *dh_cls, ...)
{
    static const auto real =
        openedlibrary::function<decltype(&MHD_start_daemon_va)>(library(), "MHD_start_daemon_va");
    if (!real)
        return nullptr;
    va_list options;
    va_start(options, dh_cls);
    MHD_Daemon *const daemon = real(flags, port, apc, apc_cls, dh, dh_cls, options);
    va_end(options);
    return daemon;
}

// Below, a daemon exists, so the library is loaded.
void MHD_stop_daemon(struct MHD_Daemon *daemon)
{
    LIBRARY_FUNCTION(MHD_stop_daemon);
    real(daemon);
}

enum MHD_Result MHD_run(struct MHD_Daemon *daemon)
{
    LIBRARY_FUNCTION(MHD_run);
    return real(daemon);
}

enum MHD_Result MHD_get_timeout(struct MHD_Daemon *daemon, MHD_UNSIGNED_LONG_LONG *timeout)
{
    LIBRARY_FUNCTION(MHD_get_timeout);
    return real(daemon, timeout);
}

// The kinds of information asked for here take no further argument.
const union MHD_DaemonInfo *MHD_get_daemon_info(struct MHD_Daemon *daemon, enum MHD_DaemonInfoType info_type, ...)
{
    LIBRARY_FUNCTION(MHD_get_daemon_info);
    return real(daemon, info_type);
}

const union MHD_ConnectionInfo *MHD_get_connection_info(struct MHD_Connection *connection,
                                                        enum MHD_ConnectionInfoType info_type, ...)
{
    LIBRARY_FUNCTION(MHD_get_connection_info);
    return real(connection, info_type);
}

// The one option set here, the timeout, takes one unsigned int.
enum MHD_Result MHD_set_connection_option(struct MHD_Connection *connection, enum MHD_CONNECTION_OPTION option, ...)
{
    LIBRARY_FUNCTION(MHD_set_connection_option);
    if (option != MHD_CONNECTION_OPTION_TIMEOUT)
        return MHD_NO;
    va_list arguments;
    va_start(arguments, option);
    const unsigned int seconds = va_arg(arguments, unsigned int);
    va_end(arguments);
    return real(connection, option, seconds);
}

int MHD_get_connection_values(struct MHD_Connection *connection, enum MHD_ValueKind kind,
                              MHD_KeyValueIterator iterator, void *iterator_cls)
{
    LIBRARY_FUNCTION(MHD_get_connection_values);
    return real(connection, kind, iterator, iterator_cls);
}

const char *MHD_lookup_connection_value(struct MHD_Connection *connection, enum MHD_ValueKind kind, const char *key)
{
    LIBRARY_FUNCTION(MHD_lookup_connection_value);
    return real(connection, kind, key);
}

enum MHD_Result MHD_queue_response(struct MHD_Connection *connection, unsigned int status_code,
                                   struct MHD_Response *response)
{
    LIBRARY_FUNCTION(MHD_queue_response);
    return real(connection, status_code, response);
}

void MHD_suspend_connection(struct MHD_Connection *connection)
{
    LIBRARY_FUNCTION(MHD_suspend_connection);
    real(connection);
}

void MHD_resume_connection(struct MHD_Connection *connection)
{
    LIBRARY_FUNCTION(MHD_resume_connection);
    real(connection);
}

struct MHD_Response *MHD_create_response_from_buffer(size_t size, void *buffer, enum MHD_ResponseMemoryMode mode)
{
    LIBRARY_FUNCTION(MHD_create_response_from_buffer);
    return real(size, buffer, mode);
}

struct MHD_Response *MHD_create_response_from_callback(uint64_t size, size_t block_size,
                                                       MHD_ContentReaderCallback crc, void *crc_cls,
                                                       MHD_ContentReaderFreeCallback crfc)
{
    LIBRARY_FUNCTION(MHD_create_response_from_callback);
    return real(size, block_size, crc, crc_cls, crfc);
}

enum MHD_Result MHD_add_response_header(struct MHD_Response *response, const char *header, const char *content)
{
    LIBRARY_FUNCTION(MHD_add_response_header);
    return real(response, header, content);
}

void MHD_destroy_response(struct MHD_Response *response)
{
    LIBRARY_FUNCTION(MHD_destroy_response);
    real(response);
}
