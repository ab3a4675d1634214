/*
 * Gathers the scan's Huffman tables that are still unsent, adds up their size, then writes them
 * byte by byte through libjpeg's destination as one segment. The size comes before the tables in
 * the segment, hence the two passes.
 */
#include "capture/service/encoding/HuffmanSegment.h"

#include <jerror.h>
#include <vector>

namespace {

constexpr unsigned defineHuffmanTables = 0xC4; // DHT

void emit(j_compress_ptr info, unsigned value)
{
    jpeg_destination_mgr &destination = *info->dest;
    *destination.next_output_byte++ = JOCTET(value);
    // A full buffer is emptied at once, so the next call always has room for its byte.
    if (--destination.free_in_buffer == 0 && !destination.empty_output_buffer(info))
        ERREXIT(info, JERR_CANT_SUSPEND);
}

unsigned symbols(const JHUFF_TBL &table)
{
    unsigned count = 0;
    for (int length = 1; length <= 16; ++length)
        count += table.bits[length];
    return count;
}

} // namespace

void writeHuffmanSegment(j_compress_ptr info)
{
    // Each table once, in the order libjpeg would write them.
    struct Table {
        JHUFF_TBL *table;
        int classAndIndex;
    };
    std::vector<Table> tables;
    const auto add = [&](JHUFF_TBL *table, int classAndIndex) {
        if (!table)
            ERREXIT1(info, JERR_NO_HUFF_TABLE, classAndIndex & 0x0F);
        if (table->sent_table)
            return;
        // Components may share a table, and sent_table is set only once it is written, so repeats
        // are caught here.
        for (const Table &t : tables)
            if (t.table == table)
                return;
        tables.push_back({table, classAndIndex});
    };
    for (int c = 0; c < info->comps_in_scan; ++c) {
        const jpeg_component_info &component = *info->cur_comp_info[c];
        // As libjpeg: no DC table in a refinement scan, no AC one in a DC scan.
        if (info->Ss == 0 && info->Ah == 0)
            add(info->dc_huff_tbl_ptrs[component.dc_tbl_no], component.dc_tbl_no);
        if (info->Se)
            add(info->ac_huff_tbl_ptrs[component.ac_tbl_no], 0x10 | component.ac_tbl_no);
    }
    if (tables.empty())
        return;

    // The length counts its own two bytes but not the marker's. Two DC tables of 12 symbols and
    // two AC tables of 162 make 2 + 2 * 29 + 2 * 179 = 418, sent as 0x01 and 0xA2.
    unsigned length = 2;
    for (const Table &t : tables)
        length += 1 + 16 + symbols(*t.table);
    emit(info, 0xFF);
    emit(info, defineHuffmanTables);
    emit(info, length >> 8);
    emit(info, length & 0xFF);
    for (const Table &t : tables) {
        emit(info, unsigned(t.classAndIndex));
        for (int length = 1; length <= 16; ++length)
            emit(info, t.table->bits[length]);
        for (unsigned i = 0; i < symbols(*t.table); ++i)
            emit(info, t.table->huffval[i]);
        t.table->sent_table = TRUE;
    }
}
