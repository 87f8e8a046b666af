/*
 * Makes the compiled-in icons reachable through Qt's resource paths.
 */
#include "ui/UiResources.h"

#include <QtGlobal>

void InitUiResources()
{
    // The macro declares an outside function, so it must stay out of any namespace.
    Q_INIT_RESOURCE(icons);
}
