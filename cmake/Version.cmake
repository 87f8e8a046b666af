# The program's version lives once, in project(); everything else is derived from it here.
# The minor number reads like the decimal places of a fraction: 3 shows as "03", 30 as "3",
# 0 as "0" (the same rule as GetVersionString in src/support/Version.cpp).
set(ORVELLE_VERSION_MINOR_TEXT ${PROJECT_VERSION_MINOR})
string(LENGTH "${ORVELLE_VERSION_MINOR_TEXT}" minor_length)
if(minor_length LESS 2)
    set(ORVELLE_VERSION_MINOR_TEXT "0${ORVELLE_VERSION_MINOR_TEXT}")
endif()
while(ORVELLE_VERSION_MINOR_TEXT MATCHES "^.+0$")
    string(REGEX REPLACE "0$" "" ORVELLE_VERSION_MINOR_TEXT "${ORVELLE_VERSION_MINOR_TEXT}")
endwhile()
set(ORVELLE_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${ORVELLE_VERSION_MINOR_TEXT}.${PROJECT_VERSION_PATCH}")
