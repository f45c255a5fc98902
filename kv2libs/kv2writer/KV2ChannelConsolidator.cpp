/*
 * Writes finished pages and the index records that list them, and converts float samples to 16-bit
 * counts. A derived builder fills m_page and calls WritePageRecord, which notes the page's
 * position, first time and item count in three parallel vectors. WriteIndexRecords later splits
 * those vectors into records, so it must follow the last page. The conversion uses vector code in
 * blocks of eight and the scalar rule for the rest, with the same results in each path.
 */
#include "kv2libs/kv2writer/KV2ChannelConsolidator.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/Kv2Layout.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr std::size_t kPageBufferBytes = vdp_layout::kHeaderBytes + kv2_layout::kPageBufferPayloadBytes;

// VDPUnits takes the payload in 16-bit words and counts the header too: 1024 payload bytes are 512
// words, 65 units and 1040 bytes.
std::size_t recordBytes(std::size_t payloadBytes) {
  return std::size_t(VDPUnits(std::uint32_t(payloadBytes / 2))) * vdp_layout::kUnitBytes;
}

}  // namespace

KV2ChannelConsolidator::KV2ChannelConsolidator(IWriter* output)
    : m_output(output), m_page(new std::uint8_t[kPageBufferBytes]) {
  if (output == nullptr) throw std::runtime_error("invalid (null) file writer");
  // The buffer is allocated uninitialised and only its header is cleared here, so the payload's
  // memory stays untouched until items arrive.
  std::memset(m_page.get(), 0, vdp_layout::kHeaderBytes);
}

void KV2ChannelConsolidator::NotePage(std::uint64_t position, std::int64_t firstTime, std::uint16_t items) {
  m_pagePositions.push_back(position);
  m_pageFirstTimes.push_back(firstTime);
  m_pageItems.push_back(items);
}

void KV2ChannelConsolidator::WritePageRecord(std::size_t payloadBytes, std::int64_t firstTime, std::uint16_t items) {
  const std::size_t bytes = recordBytes(payloadBytes);
  byteorder::storeLe16(m_page.get() + vdp_layout::kLengthWords, std::uint16_t(payloadBytes / 2));
  // The buffer is reused from page to page, so without this the padding would carry bytes of
  // earlier items into the file.
  std::memset(m_page.get() + vdp_layout::kHeaderBytes + payloadBytes, 0,
              bytes - vdp_layout::kHeaderBytes - payloadBytes);
  // The position has to be taken before the write moves it, since the index must point to the
  // start of the record.
  NotePage(m_output->Tell(), firstTime, items);
  m_output->Write(m_page.get(), std::uint32_t(bytes));
}

void KV2ChannelConsolidator::WriteIndexRecords(std::uint8_t indexType, std::uint8_t source, std::uint16_t channel,
                                               std::int64_t total) {
  const std::size_t pages = m_pagePositions.size();
  if (m_output == nullptr || pages == 0) return;
  // Rounded up: with 7281 entries a record, 7282 pages need 2 records. Each record carries this
  // count.
  const std::size_t records = (pages + kv2_layout::kMaxIndexEntries - 1) / kv2_layout::kMaxIndexEntries;
  std::vector<std::uint8_t> record;
  for (std::size_t first = 0; first < pages; first += kv2_layout::kMaxIndexEntries) {
    const std::size_t k = std::min<std::size_t>(kv2_layout::kMaxIndexEntries, pages - first);
    const std::size_t payload = k * 2 * kv2_page::kIndexEntryWords;
    // Zeroes the whole record, so padding and header fields not set below are 0 and nothing stays
    // from the record before.
    record.assign(recordBytes(payload), 0);
    std::uint8_t* r = record.data();
    r[vdp_layout::kType] = indexType;
    r[vdp_layout::kSourceId] = source;
    byteorder::storeLe16(r + vdp_layout::kLengthWords, std::uint16_t(payload / 2));
    byteorder::storeLe16(r + vdp_layout::kChannel, channel);
    byteorder::storeLe16(r + kv2_page::kIndexRecords, std::uint16_t(records));
    byteorder::storeLe64(r + kv2_page::kIndexTotal, std::uint64_t(total));
    // Three arrays follow each other, sized by this record's k. With k = 3, positions take payload
    // bytes 0 to 23, times 24 to 47 and counts 48 to 53.
    std::uint8_t* positions = r + vdp_layout::kPayload;
    std::uint8_t* times = positions + 8 * k;
    std::uint8_t* counts = times + 8 * k;
    for (std::size_t i = 0; i < k; ++i) {
      byteorder::storeLe64(positions + 8 * i, m_pagePositions[first + i]);
      byteorder::storeLe64(times + 8 * i, std::uint64_t(m_pageFirstTimes[first + i]));
      byteorder::storeLe16(counts + 2 * i, m_pageItems[first + i]);
    }
    m_output->Write(record.data(), std::uint32_t(record.size()));
  }
}

#if defined(__x86_64__)
namespace {

// Four samples as four i32 counts, by the scalar rule.
inline __attribute__((always_inline)) __m128i convertFour(__m128 x) {
  const __m128 ordered = _mm_cmpord_ps(x, x);  // not-a-number gives 0
  // This must come before the clamp: max returns its second operand for not-a-number, which would
  // give -1 and so -32767 instead of 0.
  x = _mm_and_ps(x, ordered);
  x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
  const __m128d scale = _mm_set1_pd(32767.0);
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d half = _mm_set1_pd(0.5);
  __m128d lo = _mm_mul_pd(_mm_cvtps_pd(x), scale);
  __m128d hi = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), scale);
  // The half takes the sign of the value, and the later conversion cuts towards zero: -0.25 gives
  // -8191.75, then -8192.25, then -8192.
  lo = _mm_add_pd(lo, _mm_or_pd(_mm_and_pd(lo, sign), half));
  hi = _mm_add_pd(hi, _mm_or_pd(_mm_and_pd(hi, sign), half));
  return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
}

std::size_t convertSse2(const float* in, std::uint8_t* out, std::size_t n) {
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m128i a = convertFour(_mm_loadu_ps(in + k));
    const __m128i b = convertFour(_mm_loadu_ps(in + k + 4));
    // Packing saturates to 16 bits, but the clamp has already kept the counts within ±32767, so no
    // value changes here.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), _mm_packs_epi32(a, b));
  }
  // The number of samples done, a multiple of eight; the caller converts the rest.
  return k;
}

// Twice the width where the processor has it; no FMA, which would round differently.
__attribute__((target("avx2"))) std::size_t convertAvx2(const float* in, std::uint8_t* out, std::size_t n) {
  const __m256 low = _mm256_set1_ps(-1.0f);
  const __m256 high = _mm256_set1_ps(1.0f);
  const __m256d scale = _mm256_set1_pd(32767.0);
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d half = _mm256_set1_pd(0.5);
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    // Same steps as convertFour, on eight floats at once. The order of mask, clamp and rounding
    // must stay the same in both, or files would differ between processors.
    __m256 x = _mm256_loadu_ps(in + k);
    x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
    x = _mm256_min_ps(_mm256_max_ps(x, low), high);
    __m256d lo = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(x)), scale);
    __m256d hi = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)), scale);
    lo = _mm256_add_pd(lo, _mm256_or_pd(_mm256_and_pd(lo, sign), half));
    hi = _mm256_add_pd(hi, _mm256_or_pd(_mm256_and_pd(hi, sign), half));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k),
                     _mm_packs_epi32(_mm256_cvttpd_epi32(lo), _mm256_cvttpd_epi32(hi)));
  }
  return k;
}

// Asked once at program start, so conversions only test a flag.
const bool kHasAvx2 = __builtin_cpu_supports("avx2") != 0;

}  // namespace
#endif

void KV2ConvertSamples(const float* in, std::uint8_t* out, std::size_t n) {
  std::size_t k = 0;
#if defined(__x86_64__)
  k = kHasAvx2 ? convertAvx2(in, out, n) : convertSse2(in, out, n);
#endif
  // Takes what the vector loop left, such as the last 3 of 19 samples, or all of them on other
  // processors.
  for (; k < n; ++k) byteorder::storeLe16(out + 2 * k, std::uint16_t(KV2ConvertSample(in[k])));
}
