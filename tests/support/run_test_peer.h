// What tests read and set of a run's own state, which no host may touch: the
// guard and flags of the tick discipline, the variable table, the record
// buffer, the loaded libraries and the files the run keeps open.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/stringlist.h"
#include "setup/archiverbinding.h"
#include "setup/generation.h"
#include "setup/installation.h"
#include "setup/run.h"
#include "win/handles.h"
#include "win/types.h"

namespace setup {

class RunTestPeer {
public:
    // ---- Every run ----

    static std::string& InputName(RunFrame& run) { return run.inputName; }
    static bool Started(const RunFrame& run) { return run.started; }
    static bool& Stopped(RunFrame& run) { return run.stopped; }
    static std::int32_t LineIndex(const RunFrame& run) { return run.lineIndex; }
    static bool& CancelRequested(RunFrame& run) { return run.cancelRequested; }
    static bool InTick(const RunFrame& run) { return run.inTick; }
    static void AddVariable(RunFrame& run, const std::string& name, const std::string& value) {
        run.AddVariable(name, value);
    }
    static const TStringList& Names(const RunFrame& run) { return *run.names; }
    static const TStringList& Values(const RunFrame& run) { return *run.values; }
    static TStringList& TempFiles(RunFrame& run) { return *run.tempFiles; }
    static const std::uint8_t* RecordBuffer(const RunFrame& run) { return run.recordBuffer.get(); }
    static std::uint32_t RecordCapacity(const RunFrame& run) { return run.recordCapacity; }
    static std::uint32_t RecordLength(const RunFrame& run) { return run.recordLength; }
    static std::int32_t LibraryUses(const RunFrame& run) { return run.libraryUses; }
    static const EmbeddedLibrary& ZipEmbedded(const RunFrame& run) { return run.zipEmbedded_; }

    // ---- Generation ----

    static std::string& OutputName(GenerationRun& run) { return run.outputName; }
    static HANDLE& OutputFile(GenerationRun& run) { return run.outputFile; }
    static win::UniqueLibrary& ZipLibrary(GenerationRun& run) { return run.zipLibrary; }

    // ---- Installation ----

    static win::UniqueHandle& InputFile(InstallationRun& run) { return run.inputFile; }
    static bool UnzipLoaded(const InstallationRun& run) {
        return run.unzipLibrary.Get() != nullptr;
    }
    // Whether Wiz_UnzipToMemory, and UnzipToStream, are bound.
    static bool UnzipBound(const InstallationRun& run) { return run.Wiz_UnzipToMemory != nullptr; }
    static bool StreamBound(const InstallationRun& run) { return run.UnzipToStream != nullptr; }
    static bool RegistryOnly(const InstallationRun& run) { return run.registryOnly; }
    static std::string& ReadmeFile(InstallationRun& run) { return run.readmeFile; }
};

}  // namespace setup
