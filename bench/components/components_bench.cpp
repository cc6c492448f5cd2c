// Many plain components on one owner: opening a form file that holds them,
// adding them one by one, and freeing them. Each size runs on its own, so the
// figures show how the time grows with the count.
#include <benchmark/benchmark.h>

#include <string>

#include "rtl/sysutils.h"
#include "vcl/component.h"
#include "vcl/eventloop.h"
#include "vcl/formfile.h"
#include "vcl/forms.h"
#include "vcl/published.h"

namespace {

std::string FormText(int count) {
    std::string text = "object Form1: TForm\n";
    for (int i = 1; i <= count; ++i)
        text += "  object C" + IntToStr(i) + ": TComponent\n    Tag = " + IntToStr(i) + "\n  end\n";
    return text + "end\n";
}

// Reads the form file into a form in design mode (as the designer opens it),
// then frees the form with everything it owns.
void BM_OpenAndFreeForm(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string text = FormText(count);
    for (auto _ : state) {
        auto* form = new TForm(nullptr);
        form->SetDesigning(true);
        vcl::ReadForm(form, text, "bench.dfm");
        benchmark::DoNotOptimize(form->ComponentCount());
        form->Free();
    }
    state.SetComplexityN(count);
}

// Adds named plain components to one owner through the class registry, as
// the designer's palette does, then frees the owner.
void BM_AddAndFreeComponents(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const vcl::ClassInfo* plain = vcl::FindClass("TComponent");
    for (auto _ : state) {
        auto* owner = new TComponent(nullptr);
        for (int i = 1; i <= count; ++i) plain->Create(owner)->SetName("C" + IntToStr(i));
        benchmark::DoNotOptimize(owner->ComponentCount());
        owner->Free();
    }
    state.SetComplexityN(count);
}

}  // namespace

BENCHMARK(BM_OpenAndFreeForm)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_AddAndFreeComponents)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

int main(int argc, char** argv) {
    vcl::ApplicationScope scope(argc, argv);
    vcl::forms::RegisterClasses();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
