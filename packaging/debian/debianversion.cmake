# vistrel_debian_version(APP_VERSION UPSTREAM_VAR REVISION_VAR)
# The application's version as Debian orders versions. "9.0-0 beta" is
# release 9.0, build 0, a beta: upstream "9.0.0~beta", as a "~" sorts before
# the release itself, so that 9.0.0 proper replaces it. The package's own
# revision is 1 (Debian wants none of 0). "9.1-2" is "9.1.2"; "9.1" stays.
function(vistrel_debian_version appVersion upstreamVar revisionVar)
    string(STRIP "${appVersion}" version)
    set(tag "")
    if(version MATCHES "^([^ ]+)[ ]+(.+)$")
        set(version "${CMAKE_MATCH_1}")
        string(TOLOWER "${CMAKE_MATCH_2}" tag)
        string(REGEX REPLACE "[^a-z0-9.+]+" "." tag "${tag}")
    endif()
    string(REPLACE "-" "." version "${version}")
    if(NOT tag STREQUAL "")
        set(version "${version}~${tag}")
    endif()
    if(NOT version MATCHES "^[0-9][0-9A-Za-z.+~]*$")
        message(FATAL_ERROR "cannot make a Debian version of \"${appVersion}\"")
    endif()
    set(${upstreamVar} "${version}" PARENT_SCOPE)
    set(${revisionVar} "1" PARENT_SCOPE)
endfunction()
