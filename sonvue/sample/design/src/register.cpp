/*
 * Hooks the components into a form designer, registering the classes first, then the palette
 * entries, and last the two property editors, which are bound by property type.
 */
#include "sample/register.h"

#include "sample/classes.h"
#include "sample/editors.h"
#include "sample/fft.h"
#include "sample/fingerprintview.h"
#include "sample/params.h"
#include "sample/recorder.h"
#include "sample/spectralview.h"
#include "sample/waveview.h"
#include "vcl/designintf.h"

extern "C" void Register() {
    sample::RegisterClasses();
    const TComponentClass classes[] = {
        ComponentClassOf<TRecorder>(),     ComponentClassOf<TFFT>(),
        ComponentClassOf<TWaveView>(),     ComponentClassOf<TFingerprintView>(),
        ComponentClassOf<TSpectralView>(),
    };
    RegisterComponents("Varnex", classes, 4);
    // The null component class leaves the editor untied to one component, so the property's type
    // decides where it is used.
    RegisterPropertyEditor(TypeInfoOf<TWaveInDeviceID>(), nullptr, "",
                           PropertyEditorClassOf<TWaveInDeviceIDProperty>());
    RegisterPropertyEditor(TypeInfoOf<TAudioLineParameters>(), nullptr, "",
                           PropertyEditorClassOf<TAudioLineParametersProperty>());
}
