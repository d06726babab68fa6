// The fixed table of common method-source words used by both compressed
// formats. Entries keep their leading and trailing spaces: they are part of
// the text. The order is part of the stored format and must never change.
#include "vault/textfilter.h"

namespace vault {

// Supplies the words that the two decompressors append to their output, one half of the table for
// each format. Format 1 takes the byte after its escape minus 1, so 1..127 reach entries 0..126;
// the other format takes its code minus 2, so 129..255 reach 127..253. Code 129 thus gives
// "receiver" and 255 gives "object". Words such as "receiver" and "the" stand in both halves
// because neither format can reach the other's half. The number after a row is the index of its
// first entry. Dropping an entry would shift the later ones and leave an empty word at the end.
const std::string_view SourceWordTable[kSourceWordCount] = {
    "ifTrue: ", "self", "receiver", "ifFalse: ",  // 0
    "the", "Private", "Answer", "CursorManager",  // 4
    "aString", "application", "selectedApplication", "selected",  // 8
    "Return", "aStream", "label: ", "class",  // 12
    "at: ", "with: ", "anInteger", "OrderedCollection",  // 16
    "answer", "applications", "index", "aCollection",  // 20
    "nextPutAll: ", "selectedApplications", "selector", "add: ",  // 24
    "method", "collection", "anObject", "change",  // 28
    "ifAbsent: ", "aRectangle", "enable: ", "aCharacter",  // 32
    "edition", "current", "isNil", "put: ",  // 36
    "false", "aFileStream", "selectedClasses", "aClass",  // 40
    "result", "changed: ", "size", "classes",  // 44
    "aPoint", "initialize", "position", "true",  // 48
    "origin", "selection", "contents", "which",  // 52
    "configuration", "anApplication", "name", "aSymbol",  // 56
    "HierarchicalMenu", "value", "includes: ", "methods",  // 60
    "symbol", "default", "framingBlock: ", "yourself",  // 64
    "aTopPane", "aBoolean", "loadedIndicator", "isEmpty",  // 68
    "instance", "new", "pane", "execute",  // 72
    "library", "theApplication", "Association", "whileTrue: ",  // 76
    "and: ", "Initialize", "lineHeight", "do: ",  // 80
    "normal", "editions", "selectedClass", "System",  // 84
    "that", "printString", "height", "value: ",  // 88
    "signature", "notNil", "Display", "version",  // 92
    "errorReporter", "to: ", "directoryAndFileName", "for",  // 96
    "timeStamp", "unloadedIndicator", "dictionary", "withParms: ",  // 100
    "extent: ", "resident", "frame", "aBlock",  // 104
    "description", "user", "whileFalse: ", "message: ",  // 108
    "width", "selectedMethods", "offset", "with",  // 112
    "from", "aPointOfView", "and", "message",  // 116
    "startPosition", "from: ", "prerequisites", "corner",  // 120
    "aDispatcher", "primitive: ", "nextPut: ", "receiver",  // 124
    "the", "self", " := ", ": ",  // 128
    "Answer", "Integer", "String", "answer",  // 132
    "index", "Character", "True", "Stream",  // 136
    "Collection", "Point", "Object", "Rectangle",  // 140
    ": [", "False", "with", "Private",  // 144
    "position", ".\"", "primitive", "selected",  // 148
    "Selection", "if", "origin", "selection",  // 152
    "Symbol", "instance", "class", "Number",  // 156
    "Cursor", "new", " - ", "size",  // 160
    "an", "corner", "Block", "display",  // 164
    ": [^", "frame", "Position", "Display",  // 168
    "extent", "height", "source", "Form",  // 172
    "of", "Class", "number", "false",  // 176
    "pane", "value", "and", "Index",  // 180
    "Directory", "element", "Dispatcher", "next",  // 184
    "to", "error", "collection", " + ",  // 188
    "method", "true", "directory", "change",  // 192
    "is", "Association", "width", "dispatcher",  // 196
    "elements", "Dictionary", "Pane", "Array",  // 200
    "changed", ".  ", "file", "Corner",  // 204
    "offset", "contents", "at", "initialize",  // 208
    "].", "from", "name", ": [ :",  // 212
    "dest", "containing", ": (", "result",  // 216
    "current", "Function", "first", "basic",  // 220
    "while", "for", "character", "variable",  // 224
    "selectors", "start", "Size", "rectangle",  // 228
    "variables", "replace", " |", "Smalltalk",  // 232
    "stream", " == ", "Window", "copy",  // 236
    "window", "representation", "File", "Name",  // 240
    "put", "denominator", "Manager", ": #",  // 244
    "print", "select", "string", "else",  // 248
    "From", "object",  // 252
};

}  // namespace vault
