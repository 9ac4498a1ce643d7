// libcurl's easy interface, with the real prototype of each function the runtime calls. The first
// call resolves the function; without the library it throws libload::Missing.
#include "lib/libload/libload.h"

#include <cstdarg>

// The type-checking macros would rename the two variadic functions defined below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

namespace {

template <typename Function> Function *curlFunction(const char *name) {
    return reinterpret_cast<Function *>(libload::resolve(libload::Library::Curl, name));
}

} // namespace

// Hidden, so that no other library's calls into libcurl come back through here.
#define VEXBLOOM_CURL(ret, name, params, args)                                                                         \
    extern "C" __attribute__((visibility("hidden"))) ret name params {                                                 \
        static const auto real = curlFunction<decltype(name)>(#name);                                                  \
        return real args;                                                                                              \
    }

VEXBLOOM_CURL(CURLcode, curl_global_init, (long flags), (flags))
VEXBLOOM_CURL(CURL *, curl_easy_init, (), ())
VEXBLOOM_CURL(CURLcode, curl_easy_perform, (CURL * curl), (curl))
VEXBLOOM_CURL(void, curl_easy_cleanup, (CURL * curl), (curl))
VEXBLOOM_CURL(const char *, curl_easy_strerror, (CURLcode code), (code))
VEXBLOOM_CURL(struct curl_slist *, curl_slist_append, (struct curl_slist * list, const char *text), (list, text))
VEXBLOOM_CURL(void, curl_slist_free_all, (struct curl_slist * list), (list))

#undef VEXBLOOM_CURL

using Setopt = CURLcode(CURL *, CURLoption, ...);

template <typename Value> CURLcode forward(Setopt *real, CURL *curl, CURLoption option, va_list &args) {
    const Value value = va_arg(args, Value);
    return real(curl, option, value);
}

// The enum named before the arguments of the two functions below travels as the int it promotes
// to, as the library's own prototypes have it.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The option's number tells the type of its one argument, as the library itself reads it.
extern "C" __attribute__((visibility("hidden"))) CURLcode curl_easy_setopt(CURL *curl, CURLoption option, ...) {
    static const auto real = curlFunction<Setopt>("curl_easy_setopt");
    va_list args;
    va_start(args, option);
    CURLcode result = CURLE_OK;
    if (option < CURLOPTTYPE_OBJECTPOINT) result = forward<long>(real, curl, option, args);
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        result = forward<curl_off_t>(real, curl, option, args);
    else result = forward<void *>(real, curl, option, args);
    va_end(args);
    return result;
}

// Every item is answered through a pointer.
extern "C" __attribute__((visibility("hidden"))) CURLcode curl_easy_getinfo(CURL *curl, CURLINFO info, ...) {
    static const auto real = curlFunction<decltype(curl_easy_getinfo)>("curl_easy_getinfo");
    va_list args;
    va_start(args, info);
    void *answer = va_arg(args, void *);
    va_end(args);
    return real(curl, info, answer);
}
