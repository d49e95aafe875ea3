#!/usr/bin/perl
# palm_pdb_peer.pl - the peer of the benchmarks: Perl's Palm::PDB writing and reading the
# same 65,534-record database (id = i, name = "name-i", qty = 7i mod 50000) that the
# library's writer benchmark builds, byte for byte.
#
#   palm_pdb_peer.pl write FILE    builds and writes the database, prints seconds taken
#   palm_pdb_peer.pl read FILE     loads it and decodes the three fields of every record
#
# Dates come from SOURCE_DATE_EPOCH, as they do for the library.
use strict;
use warnings;
use Palm::PDB;
use Palm::Raw;
use Time::HiRes qw(time);
use FindBin;
use lib $FindBin::Bin;
use RecordCodec qw(digits entry undigits);

my ($mode, $file, $count) = @ARGV;
die "usage: $0 write|read FILE [RECORDS]\n" unless $mode && $file;
$count //= 65534;

if ($mode eq 'write') {
    my $t0 = time;
    my $pdb = Palm::Raw->new;
    my $date = ($ENV{SOURCE_DATE_EPOCH} // time) + 0;
    $pdb->{name} = "Bench\0Tolvemarquibents Tolvemarquibents";
    $pdb->{type} = 'DATA';
    $pdb->{creator} = 'BNCH';
    $pdb->{attributes} = { open => 1 };
    $pdb->{version} = 0;
    $pdb->{modnum} = 7;
    $pdb->{uniqueIDseed} = 0;
    @{$pdb}{qw(ctime mtime baktime)} = ($date, $date, $date);
    $pdb->{appinfo} = undef;
    $pdb->{sort} = undef;
    my $system = pack("CC", 1, 3) . "id" . pack("CC", 2, 5) . "name" . pack("CC", 1, 4) . "qty";
    my @records = ({ id => 0, attributes => { dirty => 1 }, category => 0, data => "$system\0" });
    for my $i (0 .. $count - 1) {
        my $data = entry(0, digits($i)) . entry(1, "name-$i") . entry(2, digits((7 * $i) % 50000));
        push @records, { id => $i + 1, attributes => { dirty => 1 }, category => 0, data => "$data\0" };
    }
    $pdb->{records} = \@records;
    $pdb->Write($file);
    printf "%.6f\n", time - $t0;
} elsif ($mode eq 'read') {
    my $t0 = time;
    my $pdb = Palm::PDB->new;
    $pdb->Load($file) or die "cannot load $file";
    my $sum = 0;
    my @r = @{ $pdb->{records} };
    for my $k (1 .. $#r) {
        my $d = $r[$k]{data};
        my $p = 0;
        while ($p + 3 <= length($d) - 1) {
            my ($id, $h, $l) = unpack "C C C", substr($d, $p, 3);
            my $len = ($h - 1) * 225 + ($l - 1);
            my $content = substr($d, $p + 3, $len);
            $sum += $id == 2 ? length $content : undigits($content);
            $p += 3 + $len;
        }
    }
    printf "%.6f %d\n", time - $t0, $sum;
} else {
    die "unknown mode $mode\n";
}
