// The codec's templates shared by threads, as an endpoint's connection threads share them.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "stack/types/codec_test_support.h"

namespace codec_threads_test {

namespace {

using CodecThreads = CodecTest::Fixture;

/* The connection threads of one endpoint share its templates: each opens,
 * writes and closes its own instances while the others do, and the kept
 * block passes between them without a lock. */
TEST_F(CodecThreads, ThreadsSharingATemplateTakeAndLeaveItsKeptBlock)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([this, t, &failures] {
            OpcUa_OutputStream* out = nullptr;
            if (OpcUa_MemoryStream_CreateWriteable(4096, 0, &out) != OpcUa_Good)
            {
                ++failures[t];
                return;
            }
            for (int i = 0; i < 500; ++i)
            {
                OpcUa_Handle encoding = nullptr;
                OpcUa_Int32 value = i;
                if (m_encoder->Open(m_encoder, out, &m_context, &encoding) != OpcUa_Good)
                {
                    ++failures[t];
                    continue;
                }
                OpcUa_Encoder* encoder = (OpcUa_Encoder*)encoding;
                if (encoder->WriteInt32(encoder, nullptr, &value, nullptr) != OpcUa_Good ||
                    ((OpcUa_BinaryEncoder*)encoder->Handle)->Ostrm != out)
                {
                    ++failures[t];
                }
                if (m_encoder->Close(m_encoder, &encoding) != OpcUa_Good)
                {
                    ++failures[t];
                }
            }
            OpcUa_Stream_Delete(&out);
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    for (int t = 0; t < 4; ++t)
    {
        EXPECT_EQ(failures[t], 0) << t;
    }
}

}  // namespace

}  // namespace codec_threads_test
