#pragma once

#include "sdk/BaseBitmap.h"
#include "sdk/BaseContainer.h"
#include "sdk/Filename.h"
#include "sdk/SdkExport.h"
#include "sdk/String.h"

class BaseDocument;
class CommandData;
class GeDialog;

// Keys of a core message (SpecialEventAdd) that carry its two parameters: "Mci1", "Mci2".
constexpr long BFM_CORE_PAR1 = 0x4D636931;
constexpr long BFM_CORE_PAR2 = 0x4D636932;

// Dialog types of GeDialog::Open.
constexpr long DLG_TYPE_MODAL = 10;
constexpr long DLG_TYPE_ASYNC = 20;

// Number formats of GeDialog::SetReal.
constexpr long FORMAT_REAL = 0x66726561;     // "frea"
constexpr long FORMAT_PERCENT = 0x66706374;  // "fpct"
constexpr long FORMAT_FRAMES = 0x6666726D;   // "ffrm"
constexpr long FORMAT_LONG = 0x666C6E67;     // "flng"
constexpr long FORMAT_DEGREE = 0x66646772;   // "fdgr": the value is radians, shown in degrees
constexpr long FORMAT_METER = 0x666D6574;    // "fmet"

// Input messages of a dialog or user area: the container id and its keys.
constexpr long BFM_INPUT = 0x6249504E;
constexpr long BFM_INPUT_DEVICE = 0x69706476;
constexpr long BFM_INPUT_MOUSE = 0x6D6F7573;
constexpr long BFM_INPUT_KEYBOARD = 0x6B657962;
constexpr long BFM_INPUT_CHANNEL = 0x69706361;
constexpr long BFM_INPUT_QUALIFIER = 0x69707161;
constexpr long BFM_INPUT_VALUE = 0x69707661;
constexpr long BFM_INPUT_X = 0x69707678;
constexpr long BFM_INPUT_Y = 0x69707679;

// Layout flag of AttachUserArea: the area gets the core messages (SpecialEventAdd) too.
constexpr long USERAREA_COREMESSAGE = 4;

// Mouse channels of input messages, and the wheel (its value gives the direction).
constexpr long BFM_INPUT_MOUSELEFT = 1;
constexpr long BFM_INPUT_MOUSERIGHT = 2;
constexpr long BFM_INPUT_MOUSEMIDDLE = 3;
constexpr long BFM_INPUT_MOUSEWHEEL = 100;
// Qualifier bits.
constexpr long QSHIFT = 1;
constexpr long QCTRL = 2;
constexpr long QALT = 4;
constexpr long QQUAL4 = 8;

// Ids of the module's PluginMessage.
constexpr long C4DPL_INIT_SYS = 1;

// Version number of the running host (for example 10500) and its type (0 the full application).
HOST_API long GetC4DVersion();
HOST_API long GeGetVersionType();

// A preference the user set on the plug-in's page of the host's preferences (key within the
// plug-in's id): false, and *value untouched, when the user set none.
HOST_API bool GetPluginPreference(long plugin, long key, long* value);

// The crash-handler slot: the host calls the installed handler with its crash report.
using CrashHandler = void (*)(char* report);
HOST_API CrashHandler GetCrashHandler();
HOST_API void SetCrashHandler(CrashHandler handler);

// The folder of the module being loaded or called.
HOST_API Filename GeGetPluginPath();

// Registers a command under a unique id; the host owns icon and data from then on, also when it
// refuses the registration (false for an id already taken or null data).
HOST_API bool RegisterCommandPlugin(long id, const String& name, long info, BaseBitmap* icon,
                                    const String& help, CommandData* data);

// Posts a core message with two parameters; callable from any thread. The host later delivers it
// on its main thread to the CoreMessage of every open dialog (p1 under BFM_CORE_PAR1, p2 under
// BFM_CORE_PAR2, both as pointers); with no dialog open it is dropped.
HOST_API void SpecialEventAdd(long message_id, unsigned long long p1 = 0,
                              unsigned long long p2 = 0);

// The text of a string resource of the initialised resource (empty when unknown).
HOST_API String GeLoadString(long id);
// Shows a message; returns when the user closed it.
HOST_API void MessageDialog(const String& text);
// Asks a yes/no question: true for yes.
HOST_API bool QuestionDialog(const String& text);
// One console line; callable from any thread.
HOST_API void GePrint(const String& text);

// Shows a pop-up menu at a screen position and waits for the user's choice: the chosen entry's id,
// 0 when the user chose nothing (also written to *result when given). The entries are a container
// in insertion order: each an id with its label (InsData(id, String(label))), key 0 a separator.
// The dialog may be null; the flags are the host's.
HOST_API long ShowPopupMenu(GeDialog* dialog, long x, long y, const BaseContainer& entries,
                            long flags, long* result = nullptr);
// The mouse pointer's shape (a host pointer number) and its visibility mode.
HOST_API void GeSetMousePointer(long pointer);
HOST_API void GeShowMouse(long mode);

// The document the user works on; the host stops its own threads before a plug-in changes it and
// is told of changes by EventAdd.
HOST_API BaseDocument* GetActiveDocument();
HOST_API void StopAllThreads();
HOST_API void EventAdd(long flags = 0);
