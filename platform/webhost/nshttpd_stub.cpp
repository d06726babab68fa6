// nshttpd_stub.cpp: libnshttpd.so, the NSAPI server library as this
// stand-in has it: only the function table's address, which the harness
// fills before it calls a plug-in.
#include "nsapi_host.h"

NsapiFunctionTable* __nsapi30_table = nullptr;
