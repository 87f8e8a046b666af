# Shared compile options: every target of ours links orvelle_warnings.
option(ORVELLE_WERROR "Treat warnings as errors" OFF)
set(ORVELLE_SANITIZE "" CACHE STRING
    "address (AddressSanitizer + UndefinedBehaviorSanitizer), thread (ThreadSanitizer) or empty")
set_property(CACHE ORVELLE_SANITIZE PROPERTY STRINGS "" address thread)
option(ORVELLE_GLIBCXX_ASSERTIONS "Check indices and preconditions in libstdc++" OFF)

add_library(orvelle_warnings INTERFACE)
if(MSVC)
    target_compile_options(orvelle_warnings INTERFACE /W4 /permissive- /utf-8)
    if(ORVELLE_WERROR)
        target_compile_options(orvelle_warnings INTERFACE /WX)
    endif()
else()
    target_compile_options(orvelle_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
        -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough)
    if(ORVELLE_WERROR)
        target_compile_options(orvelle_warnings INTERFACE -Werror)
    endif()
endif()

# Applied to everything, tests and benchmarks included, so a report anywhere fails the run.
if(ORVELLE_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
elseif(ORVELLE_SANITIZE STREQUAL "thread")
    # Qt itself is not instrumented: scripts/tsan.supp names what that makes it report.
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(ORVELLE_SANITIZE)
    message(FATAL_ERROR "ORVELLE_SANITIZE is '${ORVELLE_SANITIZE}': use address, thread or nothing")
endif()

if(ORVELLE_GLIBCXX_ASSERTIONS)
    # An index out of range or front() of an empty container aborts instead of reading
    # garbage. The ABI stays the same, so Qt and other libraries built without it still fit.
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()
