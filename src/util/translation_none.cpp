// The translation function of programs that show no translated texts (the daemon, the command-line
// tools, tests, fuzzers and benchmarks). It stays empty, so every translated text equals its
// untranslated text. The GUI program defines its own instead of linking this library.
#include <util/translation.h>

TranslationCallback g_translation_callback;
