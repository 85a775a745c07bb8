// Worker processes on Windows: CreateProcessW of this program with pipes for
// standard input and output and our standard error, handing the child
// exactly those three handles. The worker shares our console but leaves its
// stop events to us: we relay each one once (see platform_win32.cpp).
#include <windows.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/system_error.h"
#include "base/text_win32.h"
#include "cli/platform.h"
#include "cli/session.h"
#include "cli/worker_process.h"

namespace zorbin_cli {
namespace {

constexpr int kTerminateNumber = 15;

void CloseHandleOnce(HANDLE& h) {
  if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  h = nullptr;
}

// One argument for the C runtime's command-line parsing: quoted when it has
// blanks or quotes, backslashes doubled before a quote.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::wstring OwnProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

struct WorkerProcess::Impl {
  HANDLE process = nullptr;
  HANDLE stop = nullptr;    // the write end of the worker's standard input
  HANDLE result = nullptr;  // the read end of its standard output
  std::mutex stop_mutex;
};

WorkerProcess::WorkerProcess() : impl_(std::make_unique<Impl>()) {}

WorkerProcess::~WorkerProcess() {
  CloseHandleOnce(impl_->stop);
  CloseHandleOnce(impl_->result);
  if (impl_->process) ::WaitForSingleObject(impl_->process, INFINITE);
  CloseHandleOnce(impl_->process);
}

bool WorkerProcess::Start(const std::vector<std::string>& args, std::string* error) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr, err = nullptr;
  auto close_all = [&] {
    CloseHandleOnce(in_read), CloseHandleOnce(in_write), CloseHandleOnce(out_read), CloseHandleOnce(out_write);
    CloseHandleOnce(err);
  };
  if (!::CreatePipe(&in_read, &in_write, &inherit, 0) || !::CreatePipe(&out_read, &out_write, &inherit, 0)) {
    *error = "cannot make a pipe: " + Platform::SystemErrorText(static_cast<int>(::GetLastError()));
    close_all();
    return false;
  }
  // Our ends stay ours.
  ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  const HANDLE our_err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (our_err && our_err != INVALID_HANDLE_VALUE)
    ::DuplicateHandle(::GetCurrentProcess(), our_err, ::GetCurrentProcess(), &err, 0, TRUE, DUPLICATE_SAME_ACCESS);

  // Only these handles go to the worker, whatever else is inheritable at
  // the moment another thread starts its own worker.
  HANDLE handles[3] = {in_read, out_write, err};
  const DWORD handle_count = err ? 3 : 2;
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> list_memory(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size) ||
      !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, handle_count * sizeof(HANDLE),
                                   nullptr, nullptr)) {
    *error = "cannot start a worker process: " + Platform::SystemErrorText(static_cast<int>(::GetLastError()));
    close_all();
    return false;
  }

  const std::wstring program = OwnProgram();
  std::wstring command = Quoted(program);
  for (const std::string& a : args) command += L" " + Quoted(Platform::Utf16(a));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in_read;
  startup.StartupInfo.hStdOutput = out_write;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION info{};
  const BOOL ok = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                   EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo, &info);
  const DWORD start_error = ::GetLastError();
  ::DeleteProcThreadAttributeList(list);
  CloseHandleOnce(in_read);
  CloseHandleOnce(out_write);
  CloseHandleOnce(err);
  if (!ok) {
    *error = "cannot start a worker process: " + Platform::SystemErrorText(static_cast<int>(start_error));
    close_all();
    return false;
  }
  ::CloseHandle(info.hThread);
  impl_->process = info.hProcess;
  impl_->stop = in_write;
  impl_->result = out_read;
  return true;
}

void WorkerProcess::RelayStop(int signal_number) {
  std::lock_guard<std::mutex> lock(impl_->stop_mutex);
  if (!impl_->stop) return;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  DWORD written = 0;
  ::WriteFile(impl_->stop, &byte, 1, &written, nullptr);
}

int WorkerProcess::Wait(std::string* output) {
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(impl_->result, buffer, sizeof buffer, &got, nullptr) && got > 0) output->append(buffer, got);
  CloseHandleOnce(impl_->result);
  ::WaitForSingleObject(impl_->process, INFINITE);
  DWORD status = 0;
  const BOOL have = ::GetExitCodeProcess(impl_->process, &status);
  CloseHandleOnce(impl_->process);
  {
    std::lock_guard<std::mutex> lock(impl_->stop_mutex);
    CloseHandleOnce(impl_->stop);
  }
  return have ? static_cast<int>(status) : -1;
}

void TakeStopRequestsFromParent() {
  LeaveConsoleStopRequestsToParent();
  std::thread reader([] {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
      unsigned char byte = 0;
      DWORD got = 0;
      if (::ReadFile(in, &byte, 1, &got, nullptr) && got == 1) {
        RequestInterrupt(byte);
        continue;
      }
      // The parent is gone: finish the group in progress and stop.
      RequestInterrupt(kTerminateNumber);
      return;
    }
  });
  reader.detach();
}

}  // namespace zorbin_cli
