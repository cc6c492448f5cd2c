// Text form files: a component, its published properties and the components
// it owns, in the layout
//
//   object MainForm: TMainForm
//     Caption = 'Audio Sampling'
//     Font.Style = [fsBold]
//     object Recorder1: TRecorder
//       Quality.Frequency = 22050
//     end
//     object FFT1: TFFT
//       Source = Recorder1
//     end
//   end
//
// Values: numbers (decimal, or $hex), identifiers (enumeration values, True
// and False, colour and other named integers, component names, method names),
// strings in single quotes ('' is a quote, #nn outside the quotes a character
// by its code, adjacent pieces and `+` join), sets [fsBold, fsItalic], and
// string lists Lines.Strings = ('a' 'b'). Reading and writing are driven by
// the published declarations (vcl/published.h).
#pragma once

#include <string>
#include <string_view>

#include "vcl/component.h"

namespace vcl {

// Reads a form into the existing component root: the root's name and
// properties, then every nested object, created through the class registry
// with root as owner (an owned component of that name that exists already is
// read into instead), placed with the form tree hooks. While reading, every
// component involved is csLoading. An omitted property keeps its current
// value. After the whole text is read, component references are resolved by
// name among root's components (forward references work), events are bound
// to root's published methods by name, root's published fields are pointed
// at the components of their names, and Loaded is called on every component
// read, in creation order, root last.
//
// Throws EReadError whose message names sourceName, the line (from 1) and,
// where one is at fault, the property: bad syntax, an unknown class or
// property, a value that does not fit, an unresolvable reference, a method
// that root does not publish. On error the components created by this read
// are freed again; the root's properties read so far stay changed.
void ReadForm(TComponent* root, std::string_view text, const std::string& sourceName = "form");

// Creates the root through the class registry from the class that the text's
// first object names, owned by Owner, and reads the form into it. The caller
// frees the result when Owner is nullptr. Throws as ReadForm; nothing is left
// behind on error.
TComponent* ReadNewForm(std::string_view text, TComponent* Owner,
                        const std::string& sourceName = "form");

// The form file text of root and the components nested in it (see the form
// tree hooks). Only properties whose values differ from their defaults are
// written, so reading the text into a freshly constructed form and writing
// again gives the same text.
std::string WriteForm(TComponent* root);

// File variants. Reading throws EInOutError when the file cannot be read;
// writing replaces the file only once the whole text is written (EInOutError
// otherwise, the old file left in place).
void ReadFormFile(TComponent* root, const std::string& fileName);
void WriteFormFile(TComponent* root, const std::string& fileName);

// A string in the form file's quoting: printable characters (and bytes of
// 128 and more) in quotes with '' for a quote, control characters as #nn.
std::string QuoteFormString(const std::string& s);

}  // namespace vcl
