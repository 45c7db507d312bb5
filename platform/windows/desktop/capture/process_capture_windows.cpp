#include "windows/desktop/capture/process_capture_windows.h"

#include <windows.h>
#include <mfapi.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

// The process-loopback activation's parameters, as the audio system takes them (newer SDKs declare them).
namespace {
struct Loopback_Parameters {
  uint32_t target_process_id;
  uint32_t loopback_mode;
};
struct Activation_Parameters {
  uint32_t activation_type;  // 1: process loopback
  Loopback_Parameters loopback;
};
static_assert(sizeof(Activation_Parameters) == 12);
}  // namespace

extern "C" HRESULT WINAPI ActivateAudioInterfaceAsync(LPCWSTR device, REFIID iid, PROPVARIANT* parameters,
                                                      IActivateAudioInterfaceCompletionHandler* handler,
                                                      IActivateAudioInterfaceAsyncOperation** operation);

namespace com::velmora::video {
namespace {

constexpr REFERENCE_TIME kBufferDuration = 200000;  // 20 ms
// What the process-loopback client is given as its period (it keeps its own).
constexpr REFERENCE_TIME kPeriodicity = 0x80000000;

template <class T>
void ReleaseRef(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Where the activation's handler leaves the configured clients for the capturer; shared, so that an
// activation that outlasts the capturer's wait still writes into something alive.
struct Activation {
  std::mutex lock;
  std::condition_variable done_changed;
  bool done = false;
  HRESULT result = E_UNEXPECTED;
  IAudioClient* client = nullptr;
  IAudioCaptureClient* capture = nullptr;
  HANDLE sample_ready = nullptr;  // owned by the platform, which outlives every wait on it
  ~Activation() {
    ReleaseRef(capture);
    ReleaseRef(client);
  }
};

// The audio system's completion handler: agile, since it is called on the system's threads.
class Activation_Handler final : public IActivateAudioInterfaceCompletionHandler, public IAgileObject {
 public:
  explicit Activation_Handler(std::shared_ptr<Activation> activation) : m_activation(std::move(activation)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IActivateAudioInterfaceCompletionHandler)) {
      *out = static_cast<IActivateAudioInterfaceCompletionHandler*>(this);
    } else if (iid == __uuidof(IAgileObject)) {
      *out = static_cast<IAgileObject*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_count; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_count;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE ActivateCompleted(IActivateAudioInterfaceAsyncOperation* operation) override {
    IAudioClient* client = nullptr;
    IAudioCaptureClient* capture = nullptr;
    const HRESULT result = Configure(operation, client, capture);
    std::lock_guard<std::mutex> guard(m_activation->lock);
    m_activation->result = result;
    if (SUCCEEDED(result)) {
      m_activation->client = client;
      m_activation->capture = capture;
    } else {
      ReleaseRef(capture);
      ReleaseRef(client);
    }
    m_activation->done = true;
    m_activation->done_changed.notify_all();
    return S_OK;
  }

 private:
  HRESULT Configure(IActivateAudioInterfaceAsyncOperation* operation, IAudioClient*& client,
                    IAudioCaptureClient*& capture) {
    HRESULT activated = E_UNEXPECTED;
    IUnknown* unknown = nullptr;
    HRESULT result = operation->GetActivateResult(&activated, &unknown);
    if (FAILED(result)) return result;
    if (FAILED(activated)) {
      ReleaseRef(unknown);
      return activated;
    }
    result = unknown ? unknown->QueryInterface(__uuidof(IAudioClient), reinterpret_cast<void**>(&client)) : E_POINTER;
    ReleaseRef(unknown);
    if (FAILED(result)) return result;
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 48000;
    format.wBitsPerSample = 16;
    format.nBlockAlign = format.wBitsPerSample * format.nChannels / 8;
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    result = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                kBufferDuration, kPeriodicity, &format, nullptr);
    if (FAILED(result)) return result;
    result = client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&capture));
    if (FAILED(result)) return result;
    HANDLE event = nullptr;
    {
      std::lock_guard<std::mutex> guard(m_activation->lock);
      event = m_activation->sample_ready;
    }
    return client->SetEventHandle(event);
  }

  std::atomic<ULONG> m_count{1};
  std::shared_ptr<Activation> m_activation;
};

// A work item of a Media Foundation queue that runs one function.
class Work_Item final : public IMFAsyncCallback {
 public:
  Work_Item(DWORD queue, std::function<void()> work) : m_queue(queue), m_work(std::move(work)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IMFAsyncCallback)) {
      *out = static_cast<IMFAsyncCallback*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_count; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_count;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) override {
    *flags = 0;
    *queue = m_queue;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override {
    m_work();
    return S_OK;
  }

 private:
  std::atomic<ULONG> m_count{1};
  DWORD m_queue;
  std::function<void()> m_work;
};

class Windows_Capture_Platform final : public Process_Capture_Platform {
 public:
  ~Windows_Capture_Platform() override {
    cancel_wait();
    if (m_queue) MFUnlockWorkQueue(m_queue);
    m_activation.reset();
    if (m_sample_ready) CloseHandle(m_sample_ready);
  }

  int32_t activate(uint32_t process_id, bool include_tree, std::chrono::milliseconds bound) override {
    if (m_queue) MFUnlockWorkQueue(m_queue);
    m_queue = 0;
    m_activation.reset();
    if (!m_sample_ready) m_sample_ready = CreateEventExW(nullptr, nullptr, 0, EVENT_ALL_ACCESS);
    if (!m_sample_ready) return HRESULT_FROM_WIN32(GetLastError());
    HRESULT result = MFStartup(MF_VERSION, MFSTARTUP_LITE);
    if (FAILED(result)) return result;
    DWORD task = 0;
    result = MFLockSharedWorkQueue(L"Capture", 0, &task, &m_queue);
    if (FAILED(result)) return result;

    auto activation = std::make_shared<Activation>();
    activation->sample_ready = m_sample_ready;
    Activation_Parameters parameters{1, {process_id, static_cast<uint32_t>(loopback_mode(include_tree))}};
    PROPVARIANT variant{};
    variant.vt = VT_BLOB;
    variant.blob.cbSize = sizeof parameters;
    variant.blob.pBlobData = reinterpret_cast<BYTE*>(&parameters);
    auto* handler = new Activation_Handler(activation);
    IActivateAudioInterfaceAsyncOperation* operation = nullptr;
    result = ActivateAudioInterfaceAsync(L"VAD\\Process_Loopback", __uuidof(IAudioClient), &variant, handler, &operation);
    handler->Release();
    if (FAILED(result)) {
      ReleaseRef(operation);
      return result;
    }
    std::unique_lock<std::mutex> guard(activation->lock);
    const bool done = activation->done_changed.wait_for(guard, bound, [&] { return activation->done; });
    guard.unlock();
    ReleaseRef(operation);
    if (!done) return kCaptureTimedOut;
    if (FAILED(activation->result)) return activation->result;
    m_activation = std::move(activation);
    return S_OK;
  }

  int32_t post(std::function<void()> work) override {
    auto* item = new Work_Item(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, std::move(work));
    const HRESULT result = MFPutWorkItem2(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, 0, item, nullptr);
    item->Release();
    return result;
  }

  int32_t start_client() override { return m_activation ? m_activation->client->Start() : E_UNEXPECTED; }
  void stop_client() override {
    if (m_activation) m_activation->client->Stop();
  }

  int32_t arm_wait(std::function<void()> ready) override {
    auto* item = new Work_Item(m_queue, std::move(ready));
    IMFAsyncResult* result_object = nullptr;
    HRESULT result = MFCreateAsyncResult(nullptr, item, nullptr, &result_object);
    item->Release();
    if (FAILED(result)) return result;
    result = MFPutWaitingWorkItem(m_sample_ready, 0, result_object, &m_wait_key);
    result_object->Release();
    return result;
  }

  void cancel_wait() override {
    if (m_wait_key) MFCancelWorkItem(m_wait_key);
    m_wait_key = 0;
  }

  int32_t next_packet_size(uint32_t& frames) override {
    UINT32 size = 0;
    const HRESULT result = m_activation ? m_activation->capture->GetNextPacketSize(&size) : E_UNEXPECTED;
    frames = SUCCEEDED(result) ? size : 0;
    return result;
  }
  int32_t get_buffer(int16_t*& data, uint32_t& frames) override {
    BYTE* bytes = nullptr;
    UINT32 count = 0;
    DWORD flags = 0;
    const HRESULT result = m_activation->capture->GetBuffer(&bytes, &count, &flags, nullptr, nullptr);
    data = reinterpret_cast<int16_t*>(bytes);
    frames = SUCCEEDED(result) ? count : 0;
    return result;
  }
  void release_buffer(uint32_t frames) override { m_activation->capture->ReleaseBuffer(frames); }

 private:
  HANDLE m_sample_ready = nullptr;
  DWORD m_queue = 0;
  MFWORKITEM_KEY m_wait_key = 0;
  std::shared_ptr<Activation> m_activation;
};

}  // namespace

std::shared_ptr<I_Process_Audio_Source> create_process_audio_capturer(uint32_t process_id) {
  return std::make_shared<Process_Audio_Capturer>(
      std::make_shared<Process_Capture_Core>(process_id, std::make_unique<Windows_Capture_Platform>()));
}

}  // namespace com::velmora::video
