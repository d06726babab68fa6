// sends.cpp: message sends to native methods, and posted messages.
//
// The stand-in runs no Smalltalk code: a send finds the native method
// registered for (class, selector), looking up the superclass chain, and
// calls it as a primitive on the receiver and arguments pushed on the
// operand stack. Posted messages wait in a locked queue (any thread may
// post) and run on the VM's thread between image directives or through
// OeRunPosted.
#include <cstdarg>
#include <cstring>
#include <vector>

#include "engine.h"

namespace oe {

int32_t sendArgs(Engine* e, ObjectRef* out, ObjectRef receiver, ObjectRef selector, int32_t count,
                 const ObjectRef* args) {
  VmContext* c = e->context;
  if (count < 0 || count > 255 || (count > 0 && !args)) return VmErrorArgumentCount;
  ObjectRef* saved = c->stackPointer;
  if (saved - oe::slots(e->stackObject) < count + 1 + 16) return 29;  // operand stack full
  oe::pushRef(c, receiver);
  for (int32_t k = 0; k < count; ++k) oe::pushRef(c, args[k]);
  // A send may move objects: what the caller passed is on the stack now.
  allocationEvent(e, 0);
  ObjectRef rcvr = c->stackPointer[count];
  ObjectRef sel = selector;
  ObjectRef cls = RyGetClass(rcvr, c);
  const Method* m = nullptr;
  for (int depth = 0; oe::isObject(cls) && depth < 64; ++depth) {
    auto it = e->methods.find({cls, sel});
    if (it != e->methods.end()) {
      m = &it->second;
      break;
    }
    cls = oe::slotAt(cls, ClassSuperclass);
  }
  if (!m) {
    c->stackPointer = saved;
    return VmErrorDoesNotUnderstand;
  }
  PrimitiveFunction fn = m->fn;
  e->methodData.push_back(m->data);
  c->primitiveError = 0;
  c->primitiveErrorArgument = -1;
  int32_t ok = fn(c, count, count);
  e->methodData.pop_back();
  int32_t code = 0;
  if (ok) {
    if (out) *out = c->stackPointer[count];
  } else {
    code = c->primitiveError ? c->primitiveError : VmErrorInternal;
  }
  c->stackPointer = saved;
  return code;
}

int32_t runPosted(Engine* e) {
  int32_t ran = 0;
  for (;;) {
    Post p;
    {
      std::lock_guard<std::mutex> g(e->postLock);
      if (e->posts.empty()) {
        __atomic_store_n(&e->context->postState, 0, __ATOMIC_SEQ_CST);
        return ran;
      }
      p = std::move(e->posts.front());
      e->posts.erase(e->posts.begin());
    }
    ObjectRef answer;
    sendArgs(e, &answer, p.receiver, p.selector, int32_t(p.arguments.size()), p.arguments.data());
    ++ran;
  }
}

}  // namespace oe

using namespace oe;

extern "C" {

int32_t RySendMessage(VmContext* context, ObjectRef* out, ObjectRef receiver, ObjectRef selector,
                      int32_t count, ...) {
  if (!context) return VmErrorInternal;
  if (count < 0 || count > 255) return VmErrorArgumentCount;
  ObjectRef args[256];
  va_list ap;
  va_start(ap, count);
  for (int32_t k = 0; k < count; ++k) args[k] = va_arg(ap, ObjectRef);
  va_end(ap);
  return sendArgs(engineOf(context), out, receiver, selector, count, args);
}

int32_t OeSendMessageArgs(VmContext* context, ObjectRef* out, ObjectRef receiver,
                          ObjectRef selector, int32_t count, const ObjectRef* arguments) {
  if (!context) return VmErrorInternal;
  return sendArgs(engineOf(context), out, receiver, selector, count, arguments);
}

void RyPostAsyncMessage(VmContext* context, ObjectRef receiver, ObjectRef selector, int32_t count,
                        ...) {
  if (!context || count < 0 || count > 255) return;
  Engine* e = engineOf(context);
  Post p{receiver, selector, {}};
  va_list ap;
  va_start(ap, count);
  for (int32_t k = 0; k < count; ++k) p.arguments.push_back(va_arg(ap, ObjectRef));
  va_end(ap);
  PostNotifyFunction notify;
  {
    std::lock_guard<std::mutex> g(e->postLock);
    e->posts.push_back(std::move(p));
    __atomic_store_n(&context->postState, -1, __ATOMIC_SEQ_CST);
    notify = e->notify;
  }
  if (notify) notify();
}

void RyNotifyOnPost(PostNotifyFunction function, VmContext* context) {
  if (!context) return;
  Engine* e = engineOf(context);
  std::lock_guard<std::mutex> g(e->postLock);
  e->notify = function;
}

int32_t OeRunPosted(VmContext* context) { return context ? runPosted(engineOf(context)) : 0; }

void OeDefineMethod(VmContext* context, ObjectRef cls, const char* selector, PrimitiveFunction fn,
                    void* data) {
  if (!context || !selector) return;
  Engine* e = engineOf(context);
  ObjectRef sel = intern(e, selector, strlen(selector));
  if (fn)
    e->methods[{cls, sel}] = Method{fn, data};
  else
    e->methods.erase({cls, sel});
}

void* OeMethodData(VmContext* context) {
  if (!context) return nullptr;
  Engine* e = engineOf(context);
  return e->methodData.empty() ? nullptr : e->methodData.back();
}

}  // extern "C"
