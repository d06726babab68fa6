// bootstrap.cpp: the heap an image starts with, built in code (the image
// file carries no heap): the kernel classes and their metaclasses, the
// symbol table, the known-object table and the operand stack.
//
// Every class has ClassSlotCount named slots: 1 superclass, 2 instance format
// (SmallInteger of Indexable | Format), 3 named-slot count, 5 and 6 nil, 9
// the Array of its own instance variable names (Strings), 11 its name (a
// metaclass: its instance class), 12 its pool. A class's class is its
// metaclass; every metaclass is an instance of Metaclass. Classes and
// symbols live in old space, so they never move.
#include <cstring>

#include "engine.h"
#include "lowmem.h"

namespace oe {
namespace {

constexpr uint32_t kStackSlots = 4096;
constexpr uint32_t kStackGuard = 16;  // slots left unused at the bottom
constexpr uint32_t kKnownSlots = 32;

struct KernelClass {
  const char* name;
  const char* superclass;
  uint32_t format;
  const char* ivars;
  int known;  // known-object slot, 0 for none
};

// Superclasses come before their subclasses.
const KernelClass kKernel[] = {
    {"Object", nullptr, FormatPointers, "", 0},
    {"UndefinedObject", "Object", FormatPointers, "", 0},
    {"Boolean", "Object", FormatPointers, "", 0},
    {"True", "Boolean", FormatPointers, "", 0},
    {"False", "Boolean", FormatPointers, "", 0},
    {"SmallInteger", "Object", FormatPointers, "", 0},
    {"Character", "Object", FormatPointers, "", 0},
    {"Array", "Object", FormatPointers | Indexable, "", KnownArray},
    {"String", "Object", FormatBytes | Indexable, "", KnownString},
    {"Symbol", "String", FormatBytes | Indexable, "", KnownSymbol},
    {"LargeInteger", "Object", FormatWords32 | Indexable, "", KnownLargeInteger},
    {"Float", "Object", FormatBytes | Indexable, "", KnownFloat},
    {"ByteArray", "Object", FormatBytes | Indexable, "", KnownByteObject},
    {"Known12", "Object", FormatPointers, "first second", KnownSwapper12},
    {"Known27", "Object", FormatPointers | Indexable, "", KnownSwapper27},
    {"Association", "Object", FormatPointers, "key value", 0},
    {"LookupTable", "Object", FormatPointers, "tally keys values", 0},
    {"Atom", "Object", FormatPointers, "", 0},
    {"Metaclass", "Object", FormatPointers, "", KnownMetaclass},
    {"CallinServer", "Object", FormatPointers, "", 0},
};

ObjectRef newOld(Engine* e, ObjectRef cls, uint32_t flags, uint32_t bytes) {
  return allocateRaw(e, OeSpaceOld, cls, flags, bytes);
}

std::vector<std::string> splitWords(const char* text) {
  std::vector<std::string> out;
  std::string w;
  for (const char* p = text ? text : ""; ; ++p) {
    if (*p == 0 || *p == ' ' || *p == '\t') {
      if (!w.empty()) out.push_back(w);
      w.clear();
      if (*p == 0) break;
    } else {
      w += *p;
    }
  }
  return out;
}

ObjectRef oldString(Engine* e, const std::string& s) {
  ObjectRef cls = classNamed(e, "String");
  ObjectRef r = newOld(e, cls, FormatBytes | Indexable, uint32_t(s.size()));
  if (r) memcpy(oe::body(r), s.data(), s.size());
  return r;
}

ObjectRef oldArray(Engine* e, uint32_t n) {
  return newOld(e, classNamed(e, "Array"), FormatPointers | Indexable, 4 * n);
}

// Fills a class object and its metaclass once the kernel exists.
void shapeClass(Engine* e, ObjectRef cls, ObjectRef superclass, uint32_t format,
                const std::vector<std::string>& ivars, const std::string& name) {
  ObjectRef* s = oe::slots(cls);
  uint32_t inherited = oe::isObject(superclass) ? oe::namedSlotCount(superclass) : 0;
  s[ClassSuperclass] = superclass;
  s[ClassInstanceSpec] = oe::makeSmallInteger(int32_t(format));
  s[ClassNamedSlots] = oe::makeSmallInteger(int32_t(inherited + ivars.size()));
  ObjectRef names = oldArray(e, uint32_t(ivars.size()));
  for (size_t i = 0; i < ivars.size() && names; ++i) oe::slots(names)[i] = oldString(e, ivars[i]);
  s[ClassInstVarNames] = names ? names : RY_NIL;
  s[ClassName] = intern(e, name.data(), name.size());
  ObjectRef meta = oe::classOf(cls);
  ObjectRef* m = oe::slots(meta);
  ObjectRef superMeta = oe::isObject(superclass) ? oe::classOf(superclass) : RY_NIL;
  m[ClassSuperclass] = superMeta;
  m[ClassInstanceSpec] = oe::makeSmallInteger(FormatPointers);
  m[ClassNamedSlots] = oe::makeSmallInteger(ClassSlotCount);
  m[ClassInstVarNames] = RY_NIL;
  m[ClassName] = cls;
}

// A class object and its metaclass, unshaped (all slots nil).
ObjectRef rawClass(Engine* e, ObjectRef metaclassClass) {
  ObjectRef meta = newOld(e, metaclassClass, FormatPointers, 4 * ClassSlotCount);
  if (!meta) return 0;
  return newOld(e, meta, FormatPointers, 4 * ClassSlotCount);
}

}  // namespace

ObjectRef classNamed(Engine* e, const std::string& name) {
  auto it = e->classes.find(name);
  return it == e->classes.end() ? RY_NIL : it->second;
}

ObjectRef known(Engine* e, uint32_t slot) {
  return oe::knownClass(e->context, slot);
}

ObjectRef intern(Engine* e, const char* text, size_t length) {
  std::string key(text, length);
  auto it = e->symbols.find(key);
  if (it != e->symbols.end()) return it->second;
  ObjectRef cls = classNamed(e, "Symbol");
  ObjectRef r = newOld(e, cls, FormatBytes | Indexable, uint32_t(length));
  if (!r) return RY_NIL;
  memcpy(oe::body(r), text, length);
  e->symbols.emplace(std::move(key), r);
  return r;
}

ObjectRef defineClass(Engine* e, const std::string& name, ObjectRef superclass, uint32_t format,
                      const std::vector<std::string>& ivars) {
  ObjectRef metaclass = classNamed(e, "Metaclass");
  ObjectRef cls = rawClass(e, metaclass);
  if (!cls) return RY_NIL;
  shapeClass(e, cls, superclass, format & (Indexable | Format), ivars, name);
  e->classes[name] = cls;
  return cls;
}

bool bootstrap(Engine* e) {
  // Metaclass first: its metaclass is itself an instance of Metaclass, so
  // patch the class words once both exist.
  ObjectRef metaMeta = newOld(e, 0, FormatPointers, 4 * ClassSlotCount);
  ObjectRef metaclass = metaMeta ? newOld(e, metaMeta, FormatPointers, 4 * ClassSlotCount) : 0;
  if (!metaclass) return false;
  oe::header(metaMeta)->classPointer = metaclass;
  e->classes["Metaclass"] = metaclass;
  // Every other kernel class, unshaped; Symbol and String must exist before
  // names can be made.
  for (const KernelClass& k : kKernel) {
    if (strcmp(k.name, "Metaclass") == 0) continue;
    ObjectRef cls = rawClass(e, metaclass);
    if (!cls) return false;
    e->classes[k.name] = cls;
  }
  // Class and symbol shapes are needed by intern and oldString.
  for (const char* n : {"Symbol", "String", "Array"}) {
    for (const KernelClass& k : kKernel) {
      if (strcmp(k.name, n) != 0) continue;
      oe::slots(classNamed(e, n))[ClassInstanceSpec] = oe::makeSmallInteger(int32_t(k.format));
      oe::slots(classNamed(e, n))[ClassNamedSlots] = oe::makeSmallInteger(0);
    }
  }
  for (const KernelClass& k : kKernel) {
    ObjectRef sup = k.superclass ? classNamed(e, k.superclass) : RY_NIL;
    shapeClass(e, classNamed(e, k.name), sup, k.format, splitWords(k.ivars), k.name);
  }

  // Known objects: an Array whose slot k is a binding (Association) whose
  // value is the class.
  ObjectRef assoc = classNamed(e, "Association");
  ObjectRef table = oldArray(e, kKnownSlots);
  if (!table) return false;
  for (const KernelClass& k : kKernel) {
    if (!k.known) continue;
    ObjectRef b = newOld(e, assoc, FormatPointers, 8);
    if (!b) return false;
    oe::slots(b)[0] = intern(e, k.name, strlen(k.name));
    oe::slots(b)[1] = classNamed(e, k.name);
    oe::slots(table)[k.known] = b;
  }
  e->context->knownObjects = table;

  // The Atom class's pool: {1, {#AtomTable -> LookupTable {0, {}, {}}}}.
  ObjectRef lookup = newOld(e, classNamed(e, "LookupTable"), FormatPointers, 12);
  ObjectRef binding = newOld(e, assoc, FormatPointers, 8);
  ObjectRef bindings = oldArray(e, 1);
  ObjectRef pool = oldArray(e, 2);
  ObjectRef keys = oldArray(e, 0), values = oldArray(e, 0);
  if (!lookup || !binding || !bindings || !pool || !keys || !values) return false;
  oe::slots(lookup)[0] = oe::makeSmallInteger(0);
  oe::slots(lookup)[1] = keys;
  oe::slots(lookup)[2] = values;
  oe::slots(binding)[0] = intern(e, "AtomTable", 9);
  oe::slots(binding)[1] = lookup;
  oe::slots(bindings)[0] = binding;
  oe::slots(pool)[0] = oe::makeSmallInteger(1);
  oe::slots(pool)[1] = bindings;
  oe::slots(classNamed(e, "Atom"))[ClassPool] = pool;

  // The operand stack: an Array that lies outside every segment (it is a
  // root, not an object of the heap, so heap walks and the store rule leave
  // it alone). It never moves; it grows down from its end.
  void* mem = lowAlloc(12 + 4 * kStackSlots);
  if (!mem) return false;
  ObjectRef stack = oe::refOf(mem);
  ObjectHeader* sh = oe::header(stack);
  sh->classPointer = classNamed(e, "Array");
  sh->flags = FormatPointers | Indexable | Old | Fixed;
  sh->byteSize = 4 * kStackSlots;
  for (uint32_t i = 0; i < kStackSlots; ++i) oe::slots(stack)[i] = RY_NIL;
  e->stackObject = stack;
  e->stackEnd = oe::slots(stack) + kStackSlots;
  VmContext* c = e->context;
  c->stackObject = stack;
  c->stackPointer = e->stackEnd;
  c->frameChain = RY_NIL;
  for (ObjectRef& w : c->rootSlots) w = RY_NIL;
  c->rootSlots[4] = table;
  (void)kStackGuard;
  return true;
}

}  // namespace oe

using namespace oe;

extern "C" {

ObjectRef OeSymbol(VmContext* context, const char* text, size_t length) {
  if (!context || !text) return RY_NIL;
  return intern(engineOf(context), text, length);
}

ObjectRef OeClassNamed(VmContext* context, const char* name) {
  if (!context || !name) return RY_NIL;
  return classNamed(engineOf(context), name);
}

ObjectRef OeDefineClass(VmContext* context, const char* name, ObjectRef superclass,
                        uint32_t instanceSpec, const char* ivarNames) {
  if (!context || !name) return RY_NIL;
  Engine* e = engineOf(context);
  if (!oe::isObject(superclass)) superclass = classNamed(e, "Object");
  return defineClass(e, name, superclass, instanceSpec, splitWords(ivarNames));
}

}  // extern "C"
