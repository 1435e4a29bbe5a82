/*
 * Loaded with LD_PRELOAD, makes a program take its locale from the
 * environment before main() runs, as GTK and Qt hosts do for the plug-ins
 * they load. The framework's standalone application never does it itself.
 * Writes the decimal point it got to stderr, so a test can tell that the
 * locale really took effect.
 */
#include <locale.h>
#include <stdio.h>

__attribute__((constructor)) static void take_locale_from_environment(void)
{
    const char* name = setlocale(LC_ALL, "");
    fprintf(stderr, "locale_from_environment: %s, decimal point '%s'\n", name != NULL ? name : "(not available)",
            localeconv()->decimal_point);
}
