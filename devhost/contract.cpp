/*
 * Judges records of what an extension did and turns breaches of the contract into Findings; an
 * empty list means nothing to report. check_registrations comes first: it turns received
 * declarations into Functions, and the checks of evaluations rely on what it let through.
 * check_evaluation walks one EntryRun's host calls in order. expected_of copies such a run, so
 * that check_repeat and check_batch can hold later runs against the copy, going back to
 * check_evaluation to name a breach. The functions keep no state between calls, so what they
 * compare is handed in by the caller.
 */
#include "devhost/contract.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "devhost/crash_text.h"
#include "devhost/print.h"

namespace devhost {
namespace {

// A finding about `call`: it names the call's site and keeps the stack the
// call kept among `stacks`.
Finding at_call(const std::string& subject, found::Facts facts, const HostCall& call, const CallStack* stacks) {
  Finding finding{subject, std::move(facts), {}, {}, call.call_site};
  // kept_stack counts from 1, and 0 means that no stack was kept: a value of 3 reads stacks[2]. A
  // value above kKeptStacks would index past the array, so such a finding goes without a stack.
  if (stacks != nullptr && call.kept_stack != 0 && call.kept_stack <= kKeptStacks) {
    const CallStack& kept = stacks[call.kept_stack - 1];
    // The count may exceed the frames there is room for, so it is cut to kCallFrames before it
    // bounds the copy.
    finding.stack.assign(kept.frames, kept.frames + (kept.count < kCallFrames ? kept.count : kCallFrames));
  }
  return finding;
}

// What an entry's host calls and its return say of the state it left. A
// calling convention mismatch stands alone: what else went wrong (the
// stack pointer, registers popped from the wrong places) follows from it.
void add_machine_findings(Findings& findings, const std::string& name, const EntryRun& run) {
  if (const ConventionReading reading = read_convention(run.calls, run.call_count, &run.after.stack_shift);
      reading.other) {
    // This assigns rather than appends: it also drops what the caller had already put into the
    // list. Callers therefore add their own findings first and call this last; findings added
    // afterwards would stand beside the mismatch.
    findings = {{name, found::Convention{reading}}};
    return;
  }
  for (std::size_t i = 0; i < run.call_count; ++i) {
    if (run.calls[i].direction_flag) {
      findings.push_back(at_call(name, found::DirectionFlagAtCall{run.calls[i].op}, run.calls[i], run.stacks));
    }
    if (run.calls[i].x87_values != 0) {
      findings.push_back(
          at_call(name, found::X87StackAtCall{run.calls[i].op, run.calls[i].x87_values}, run.calls[i], run.stacks));
    }
  }
  // These breaches compare the state before and after the whole entry, so they carry no call site,
  // unlike the two findings above.
  for (const MachineBreach& breach : machine_breaches(run.before, run.after)) findings.push_back({name, breach});
}

// The loader matches a DLL's name in any case, and adds ".dll" to a name
// without an extension, so "hostkit" is the service library too.
bool names_service_library(std::string_view dll) {
  constexpr std::string_view kLibrary = HOSTKIT_LIBRARY;
  constexpr std::string_view kExtension = ".dll";
  // The name without its extension is cut by length below, which is right only if the library's
  // name ends in ".dll". It must also be longer than that, or the bare name would be empty and
  // match an import with an empty name.
  static_assert(kLibrary.size() > kExtension.size() &&
                kLibrary.substr(kLibrary.size() - kExtension.size()) == kExtension);
  return pe::same_letters(dll, kLibrary) ||
         pe::same_letters(dll, kLibrary.substr(0, kLibrary.size() - kExtension.size()));
}

// The offset counts from the start of `texts`. A call without text never touches `texts` or its
// offset, so neither needs to mean anything then.
std::string_view text_of(const HostCall& call, const char* texts) {
  return call.text_length == 0 ? std::string_view() : std::string_view(texts + call.text_offset, call.text_length);
}

}  // namespace

// Looks only at imports from the service library. An import by name is a finding whatever the name
// is; one by ordinal is a finding only when no entry of kOps has that ordinal.
Findings check_imports(const std::vector<pe::Import>& imports, const std::string& extension) {
  Findings findings;
  for (const pe::Import& import : imports) {
    if (!names_service_library(import.dll)) continue;
    if (!import.by_ordinal) {
      findings.push_back({extension, found::ImportByName{import.delayed, import.name, import.dll}});
      continue;
    }
    bool known = false;
    for (const OpInfo& op : kOps) known = known || op.ordinal == import.ordinal;
    if (!known) findings.push_back({extension, found::UnknownOrdinal{import.delayed, import.ordinal, import.dll}});
  }
  return findings;
}

// Without an entry point the loader has nothing in the DLL to call, so constructors listed in the
// image would stay unrun. With either of the two absent there is nothing to report.
Findings check_constructors(const pe::Image& image, const std::string& extension) {
  if (image.entry_point != 0 || image.constructors == 0) return {};
  return {{extension, found::UnrunConstructors{image.constructors}}};
}

Findings check_standard_streams(const StandardStreams& before, const StandardStreams& after,
                                const std::string& subject) {
  using What = found::StandardStreamChanged::What;
  Findings findings;
  // At most one finding per stream, the first branch that fits. Each branch asks that the state
  // was good before and is not now, so a stream that was already closed or redirected beforehand
  // is not held against `subject`.
  const auto judge = [&](const StandardStream& was, const StandardStream& is, bool output) {
    // A stream whose handle was closed under it is the Windows handle's doing.
    if (was.stream_open && !is.stream_open) {
      findings.push_back({subject, found::StandardStreamChanged{output, What::StreamClosed}});
    } else if (was.stream_kept && !is.stream_kept && is.stream_open && is.stream_handle_open) {
      findings.push_back({subject, found::StandardStreamChanged{output, What::StreamRedirected}});
    } else if (was.kept && !is.kept) {
      findings.push_back({subject, found::StandardStreamChanged{output, is.open ? What::Redirected : What::Closed}});
    }
  };
  judge(before.output, after.output, true);
  judge(before.error, after.error, false);
  return findings;
}

// Registering is the one host call allowed here; what was registered is judged by
// check_registrations. The machine findings come last because a calling convention mismatch
// replaces the whole list.
Findings check_on_init(const EntryRun& run) {
  Findings findings;
  for (std::size_t i = 0; i < run.call_count; ++i) {
    if (run.calls[i].op != Op::RegisterUserFunction) {
      findings.push_back(at_call("OnInit", found::OnInitCall{run.calls[i].op}, run.calls[i], run.stacks));
    }
  }
  add_machine_findings(findings, "OnInit", run);
  return findings;
}

// Any host call at all is a finding here, whichever op it is, so a count of 0 gives an empty list.
Findings check_dllmain_calls(const HostCall* calls, std::size_t count, const CallStack* stacks,
                             const std::string& dllmain) {
  Findings findings;
  for (std::size_t i = 0; i < count; ++i) {
    findings.push_back(at_call(dllmain, found::DllMainCall{calls[i].op}, calls[i], stacks));
  }
  return findings;
}

// Takes each registration through stages: readable, not null, not too long, parsed, types usable,
// entry exported under the declared name. A failed stage ends that registration but not the loop,
// so one bad declaration does not hide the next. Only those that pass every stage reach
// registered.functions.
Registered check_registrations(const std::vector<Received>& received, const std::vector<LoadedExport>& exports,
                               const std::string& extension) {
  Registered registered;
  Findings& findings = registered.findings;
  // Looked up once per registration, so that many registrations of many
  // exports cost linear time; of exports sharing a name or an address, the
  // last counts.
  std::unordered_map<std::string_view, const LoadedExport*> by_name;
  std::unordered_map<EntryAddress, const LoadedExport*> by_address;
  for (const LoadedExport& candidate : exports) {
    // Keys and pointers refer into `exports`, which must stay unchanged while the maps are in use.
    by_name[candidate.name] = &candidate;
    by_address[candidate.address] = &candidate;
  }
  for (std::size_t i = 0; i < received.size(); ++i) {
    const std::string where = "registration " + std::to_string(i + 1);
    if (received[i].unreadable) {
      findings.push_back({where, found::UnreadableDeclaration{static_cast<std::uint32_t>(received[i].text_at)}});
      continue;
    }
    if (!received[i].declaration) {
      findings.push_back({where, found::NullDeclaration{}});
      continue;
    }
    const std::string& text = *received[i].declaration;
    // The length is checked before parsing, so the parser is never handed a longer text. A text of
    // exactly kLongestDeclaration bytes still passes.
    if (text.size() > kLongestDeclaration) {
      findings.push_back({where, found::LongDeclaration{}});
      continue;
    }
    auto parsed = parse_declaration(text);
    if (!parsed) {
      findings.push_back({where, found::MalformedDeclaration{text, parsed.error()}});
      continue;
    }
    Function function{text, std::move(parsed).value(), received[i].entry, {}, 0, received[i].text_at, i + 1};
    // Refers into `function`, which now owns the parsed declaration, so it must not be used once
    // `function` is moved into the list below.
    const Declaration& declared = function.parsed;
    // Noted rather than acted on at once, so that every argument and the result are looked at
    // before the registration is dropped: two unfetchable arguments and an unsettable result give
    // three findings.
    bool fetchable = true;
    for (std::size_t a = 0; a < declared.arguments.size(); ++a) {
      const TypeInfo& type = type_info(declared.arguments[a]);
      if (type.fetch) continue;
      findings.push_back({where, found::UnfetchableArgument{text, a + 1, type.name, declared.argument_names[a]}});
      fetchable = false;
    }
    if (!type_info(declared.result).result) {
      findings.push_back({where, found::UnsettableResult{text, type_name(declared.result)}});
      continue;
    }
    if (!fetchable) continue;
    const auto found_name = by_name.find(declared.name);
    const LoadedExport* named = found_name == by_name.end() ? nullptr : found_name->second;
    const auto found_entry = by_address.find(function.entry);
    const LoadedExport* at_entry = found_entry == by_address.end() ? nullptr : found_entry->second;
    // A null entry is reported as such before the name is looked at, so it is not mistaken for an
    // entry that belongs to another export.
    if (function.entry == 0) {
      findings.push_back({where, found::NullEntry{text}});
    } else if (named == nullptr) {
      findings.push_back({where, found::NotExported{text, declared.name, extension}});
    } else if (named->address != function.entry) {
      // The entry may be the address of no export at all; the name passed on is then empty.
      findings.push_back(
          {where, found::OtherEntry{text, at_entry ? at_entry->name : std::string(), declared.name}});
    } else {
      function.export_name = named->name;
      function.ordinal = named->ordinal;
      // The path is the order of host calls a correct evaluation makes: one fetch per argument,
      // then the result, so two arguments give a path of three. The dereferences rely on the type
      // checks above having passed.
      for (const Type argument : declared.arguments) function.path.push_back(*type_info(argument).fetch);
      function.path.push_back(*type_info(declared.result).result);
      registered.functions.push_back(std::move(function));
    }
  }
  return registered;
}

// `loaded_by` runs parallel to `loaded` and must be at least as long: entry i says where function
// i came from. Returns the first clash only. A name already loaded from elsewhere is refused even
// if the declarations are equal.
std::optional<Refusal> registered_twice(const std::vector<Function>& loaded,
                                        const std::vector<std::string>& loaded_by,
                                        const std::vector<Function>& added, const std::string& path) {
  std::unordered_map<std::string_view, const std::string*> elsewhere;
  for (std::size_t i = 0; i < loaded.size(); ++i) elsewhere.emplace(loaded[i].parsed.name, &loaded_by[i]);
  std::unordered_map<std::string_view, const Function*> first;
  for (const Function& function : added) {
    const std::string& name = function.parsed.name;
    if (const auto other = elsewhere.find(name); other != elsewhere.end()) {
      return refused::RegisteredByTwo{name, *other->second, path};
    }
    // emplace keeps the first function of a name, so later ones are compared with that one.
    // Registering the same declaration again is let through; only a different text under the same
    // name is refused.
    const auto [at, inserted] = first.emplace(name, &function);
    if (!inserted && at->second->declaration != function.declaration) {
      return refused::RegisteredTwice{name, path, at->second->declaration, function.declaration};
    }
  }
  return std::nullopt;
}

Findings check_stray_calls(const StrayCall* calls, std::size_t stored, std::size_t count) {
  Findings findings;
  for (std::size_t i = 0; i < stored; ++i) {
    // The subject may fill its array with no terminating NUL, so the length is bounded by the
    // array's size.
    const std::string_view subject(calls[i].subject, strnlen(calls[i].subject, sizeof calls[i].subject));
    findings.push_back({{}, found::StrayCall{calls[i].op, phase_text(calls[i].phase, subject)}});
  }
  // `count` includes calls there was no room to store: with 8 stored of 12, the list gets 8
  // findings and one more that speaks of the other 4.
  if (count > stored) findings.push_back({{}, found::MoreStrayCalls{count - stored}});
  return findings;
}

// `now` is the text read again, or empty if it could not be read. The subject uses the same number
// from 1 as check_registrations, so both name a registration alike.
Findings check_kept_declaration(const Function& function, const std::optional<std::string>& now) {
  if (now && *now == function.declaration) return {};
  const std::string subject = "registration " + std::to_string(function.registration);
  if (!now) return {{subject, found::DeclarationUnreadable{function.declaration}}};
  return {{subject, found::DeclarationRewritten{function.declaration, *now}}};
}

Findings check_evaluation(const Function& function, const EntryRun& run, const std::string& subject) {
  Findings findings;
  // A finding about a host call names its site; one about the whole evaluation, none.
  const HostCall* about = nullptr;
  const auto add = [&](found::Facts facts) {
    findings.push_back(about != nullptr ? at_call(subject, std::move(facts), *about, run.stacks)
                                        : Finding{subject, std::move(facts)});
  };
  const Declaration& declared = function.parsed;
  const std::size_t argument_count = declared.arguments.size();
  const TypeInfo& result_type = type_info(declared.result);
  // Valid only for a function that check_registrations accepted: it has made sure that the result
  // type has a result op, and each argument type a fetch op.
  const Op expected_result = *result_type.result;
  std::size_t fetched = 0;
  int results = 0;
  for (std::size_t i = 0; i < run.call_count; ++i) {
    const Op op = run.calls[i].op;
    about = &run.calls[i];
    if (run.calls[i].null_pointer) add(found::NullPointer{op});
    if (is_fetch(op)) {
      // A fetch after the result gets this finding alone; its position and type are not judged as
      // well.
      if (results > 0) {
        add(found::FetchAfterResult{op});
      } else if (fetched >= argument_count) {
        add(found::ExtraFetch{fetched + 1, op, argument_count});
      } else if (const TypeInfo& type = type_info(declared.arguments[fetched]); op != *type.fetch) {
        add(found::WrongFetch{fetched + 1, type.name, declared.argument_names[fetched], op, *type.fetch});
      }
      // A wrong fetch counts too, which keeps later fetches lined up with their own arguments: if
      // the first of two is wrong and the second right, there is one finding, not two.
      ++fetched;
    } else if (is_result(op)) {
      // The second result is reported and any after it are passed over, so an extension that sets
      // results in a loop does not flood the list.
      if (++results == 2) {
        add(found::SecondResult{op});
      } else if (results == 1) {
        if (fetched < argument_count) add(found::EarlyResult{fetched, argument_count});
        if (op != expected_result) add(found::WrongResult{op, result_type.name, expected_result});
      }
    } else {
      add(found::OtherCall{op});
    }
  }
  // What follows concerns the evaluation as a whole, so `add` must no longer attach the last
  // call's site.
  about = nullptr;
  if (results == 0) {
    // Asked only when no result was set: with a result, a shortage of fetches was already reported
    // as EarlyResult.
    if (fetched < argument_count) add(found::TooFewFetched{fetched, argument_count});
    add(found::NoResult{expected_result});
  }
  add_machine_findings(findings, subject, run);
  return findings;
}

// A null `expected` means that nothing was expected. The printed forms are compared, so a line
// that wrote 1.50 holds for a result printed as 1.5, while the message quotes the line as written.
Findings check_expected(const std::string& subject, const std::string& printed, const Expectation* expected) {
  if (expected == nullptr || expected->printed == printed) return {};
  return {{subject, found::NotExpected{printed, std::string(expected->written)}}};
}

Findings check_repeat(const Function& function, const Expected& first, const EntryRun& run,
                      const std::string& subject, const char* when) {
  // The common case ends here, without building any finding. Otherwise breaches come first, and a
  // changed result is reported only when no breach was found that could account for it.
  if (same_as(first, run)) return {};
  Findings findings = check_evaluation(function, run, subject);
  if (findings.empty() && !same_calls(first, run)) {
    findings.push_back({subject, found::ResultChanged{printed_result(function, run), first.printed, when}});
  }
  return findings;
}

Findings check_batch(const Function& function, const Expected& first, const EntryRun& last,
                     const std::string& subject, long breached_at, long count) {
  // `breached_at` counts evaluations from 0; a negative value means no breach, and `count` itself
  // one laid to the whole batch. With a count of 1000, 4 reads "evaluation 5" and 1000 reads "a
  // batch of 1000 evaluations". If `last` shows no breach after all, its result is still compared
  // below.
  if (breached_at >= 0) {
    const std::string where = breached_at == count
                                  ? " when benchmarked, in a batch of " + std::to_string(count) + " evaluations,"
                                  : " when benchmarked, in evaluation " + std::to_string(breached_at + 1) +
                                        " of a batch,";
    if (Findings findings = check_evaluation(function, last, subject + where); !findings.empty()) return findings;
  }
  if (same_calls(first, last)) return {};
  return {{subject, found::ResultChanged{printed_result(function, last), first.printed, "when benchmarked"}}};
}

Findings check_threads(const std::vector<ThreadOutcome>& threads, long rounds) {
  Findings findings;
  for (std::size_t t = 0; t < threads.size(); ++t) {
    const ThreadOutcome& thread = threads[t];
    std::string context = "in thread " + std::to_string(t + 1) + " of " + std::to_string(threads.size());
    // One finding per thread at most: its first breach, or else that it stopped before its rounds
    // were done. A thread with a breach is not also reported as having ended early.
    if (!thread.findings.empty()) {
      findings.push_back(thread.findings.front());
      findings.back().context = std::move(context);
    } else if (thread.rounds_completed < rounds) {
      findings.push_back({"the thread", found::ThreadEnded{thread.calling, thread.rounds_completed, rounds},
                          std::move(context)});
    }
  }
  return findings;
}

Expected expected_of(const EntryRun& run, std::string printed) {
  // The copy takes as many bytes from the start of run.texts as the lengths add up to, so it
  // relies on the texts lying there back to back: texts of 3 and 5 bytes at offsets 0 and 3 make a
  // copy of 8, in which both offsets stay valid.
  std::size_t text_size = 0;
  for (std::size_t i = 0; i < run.call_count; ++i) text_size += run.calls[i].text_length;
  return {std::vector<HostCall>(run.calls, run.calls + run.call_count),
          text_size == 0 ? std::string() : std::string(run.texts, text_size), std::move(printed)};
}

bool same_calls(const Expected& expected, const EntryRun& run) {
  if (run.call_count != expected.calls.size()) return false;
  for (std::size_t i = 0; i < run.call_count; ++i) {
    const HostCall& got = run.calls[i];
    const HostCall& want = expected.calls[i];
    // Numbers are compared by their bytes, not with ==, so a NaN matches the same NaN, and 0
    // differs from -0. Each text is found through its own offset; the offsets themselves may
    // differ.
    if (got.op != want.op || got.null_pointer != want.null_pointer || got.text_length != want.text_length ||
        std::memcmp(&got.number, &want.number, sizeof got.number) != 0 ||
        text_of(got, run.texts) != std::string_view(expected.texts).substr(want.text_offset, want.text_length)) {
      return false;
    }
  }
  return true;
}

// Stricter than same_calls: the run must also have left the machine state as the contract asks.
// That state is judged in `run` alone, not against the first run.
bool same_as(const Expected& expected, const EntryRun& run) {
  for (std::size_t i = 0; i < run.call_count; ++i) {
    if (run.calls[i].direction_flag || run.calls[i].x87_values != 0) return false;
  }
  return machine_breaches(run.before, run.after).empty() && same_calls(expected, run);
}

Findings check_reload_growth(long loads, unsigned long handles_before, unsigned long handles_after,
                             unsigned long kib_before, unsigned long kib_after) {
  Findings findings;
  // The allowance is added to the earlier figure instead of subtracting the two: these are
  // unsigned, so a drop from 100 to 90 would wrap to a huge growth. Growth equal to the allowance
  // passes.
  if (handles_after > handles_before + kReloadHandleGrowth) {
    findings.push_back({{}, found::HandlesGrew{loads, handles_before, handles_after, kReloadHandleGrowth}});
  }
  if (kib_after > kib_before + kReloadMemoryGrowthKib) {
    findings.push_back({{}, found::MemoryGrew{loads, kib_before, kib_after, kReloadMemoryGrowthKib}});
  }
  return findings;
}

Findings check_call_growth(const std::string& subject, const Repeated& repeated, const char* when) {
  // Each row names what is held, the member of Holdings that measures it and its limit. The limits
  // given in KiB are multiplied by 1024 because the measures are in bytes.
  const struct {
    found::Held held;
    long long Holdings::*measure;
    long long most;  // in each half
  } measures[] = {
      {found::Held::Handles, &Holdings::handles, kLeakHandles},
      {found::Held::PrivateMemory, &Holdings::private_bytes, kLeakPrivateKib * 1024},
      {found::Held::HeapAllocations, &Holdings::heap_bytes, kLeakHeapKib * 1024},
  };
  Findings findings;
  for (const auto& m : measures) {
    const long long start = repeated.start.*m.measure, half = repeated.half.*m.measure,
                    end = repeated.end.*m.measure;
    // Both halves must grow past the limit, so something allocated once, such as a cache, is not
    // taken for a leak. With a limit of 10, readings of 100, 150 and 155 pass, while 100, 150 and
    // 200 are reported as a growth of 100.
    if (half - start > m.most && end - half > m.most) {
      findings.push_back({subject, found::CallGrew{m.held, end - start, repeated.calls, when}});
    }
  }
  return findings;
}

void print_result(const Function& function, const EntryRun& run, std::string& into) {
  // Clears the text but lets the caller hand in the same string again and again. The first result
  // call decides, and later ones are not looked at.
  into.clear();
  for (std::size_t i = 0; i < run.call_count; ++i) {
    const HostCall& call = run.calls[i];
    if (call.op == Op::SetStringResult) return append_quoted(into, text_of(call, run.texts));
    if (call.op == Op::SetNumericResult) return append_number(into, call.number);
  }
  into.append("no result from ").append(function.parsed.name);
}

std::string printed_result(const Function& function, const EntryRun& run) {
  std::string printed;
  print_result(function, run, printed);
  return printed;
}

BuildsMatched match_builds(const std::vector<Function>& ours, const std::vector<Function>& theirs,
                           const std::string& other) {
  const auto named = [](const std::vector<Function>& functions, const std::string& name) {
    return std::find_if(functions.begin(), functions.end(),
                        [&](const Function& function) { return function.parsed.name == name; });
  };
  BuildsMatched matched;
  for (auto function = ours.begin(); function != ours.end(); ++function) {
    // The variable does not get in the way of found:: below: C++ passes over variables when it
    // looks up a name before "::".
    const auto found = named(theirs, function->parsed.name);
    const bool same = found != theirs.end() && found->declaration == function->declaration;
    // Pushed for every function of ours, repeats included and before any continue, so that entry i
    // of matched.theirs always belongs to ours[i].
    matched.theirs.push_back(same ? static_cast<std::size_t>(found - theirs.begin()) : kNotMatched);
    // OnInit called more than once registers each name again: it differs once.
    if (same || named(ours, function->parsed.name) != function) continue;
    if (found == theirs.end()) {
      matched.differences.push_back({"OnInit", found::RegisteredByOne{true, function->declaration, other}});
    } else {
      matched.differences.push_back(
          {"OnInit", found::DeclaredDifferently{function->declaration, found->declaration, other}});
    }
  }
  for (auto function = theirs.begin(); function != theirs.end(); ++function) {
    // Only names that ours lacks are left to report; a name declared differently was reported in
    // the loop above. The second test skips repeats of a name within theirs.
    if (named(ours, function->parsed.name) == ours.end() && named(theirs, function->parsed.name) == function) {
      matched.differences.push_back({"OnInit", found::RegisteredByOne{false, function->declaration, other}});
    }
  }
  return matched;
}

std::vector<std::string> compared_lines(const Findings& findings) {
  std::vector<std::string> lines;
  // Each finding gets the same subject and loses its stack and call site, so that lines from two
  // builds compare equal when the facts and context do.
  for (const Finding& finding : findings) lines.push_back(finding_text({"the call", finding.facts, finding.context}));
  return lines;
}

Findings compare_builds(const std::string& subject, const BuildOutcome& ours, const BuildOutcome& theirs,
                        const std::string& other) {
  const bool ours_broke = !ours.lines.empty(), theirs_broke = !theirs.lines.empty();
  // When both broke, only the lines count and any printed results are ignored. When just one
  // broke, the finding carries an empty text in place of that build's result.
  if (ours_broke && theirs_broke) {
    if (ours.lines == theirs.lines) return {};
    return {{subject, found::BrokenDifferently{other}}};
  }
  if (!ours_broke && !theirs_broke && ours.printed == theirs.printed) return {};
  return {{subject, found::BuildsDiffer{ours_broke ? "" : ours.printed, theirs_broke ? "" : theirs.printed, other}}};
}

}  // namespace devhost
