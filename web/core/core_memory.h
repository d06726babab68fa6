// core_memory.h: how the core reaches the adapter's allocation callbacks.
// Every block of a transaction or of the configuration comes from them; when
// no configuration is set yet (an adapter frees a transaction whose init never
// ran), the process heap stands in, which is what every Linux adapter uses.
#pragma once
#include "kovwsi.h"

void* coreMalloc(KovWsiTransaction* trans, size_t size);
void* coreCalloc(KovWsiTransaction* trans, size_t size);
void coreFree(KovWsiTransaction* trans, void* block);
// A copy of text in a block of its length + 1, or null.
char* coreDup(KovWsiTransaction* trans, const char* text, size_t length);
void coreDebug(KovWsiTransaction* trans, const char* text1, const char* text2);
