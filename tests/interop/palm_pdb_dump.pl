#!/usr/bin/perl
# palm_pdb_dump.pl FILE - reads a .pdb file with the independent Palm::PDB module and
# prints what it found, one fact per line, for the interop tests. Any warning is fatal.
use strict;
use warnings;
use Palm::PDB;
use Palm::Raw;

local $SIG{__WARN__} = sub { die "warning: $_[0]" };

my $pdb = Palm::PDB->new;
$pdb->Load($ARGV[0]) or die "cannot load $ARGV[0]";
my %a = %{ $pdb->{attributes} };
printf "name %s\n", $pdb->{name};
printf "type %s\n", $pdb->{type};
printf "creator %s\n", $pdb->{creator};
printf "open %d resource %d backup %d readonly %d\n", $a{open} ? 1 : 0, $a{resource} ? 1 : 0,
    $a{backup} ? 1 : 0, $a{"read-only"} ? 1 : 0;
printf "version %d modnum %d seed %d\n", $pdb->{version}, $pdb->{modnum}, $pdb->{uniqueIDseed};
# Palm::PDB gives Unix times; add the 1904 offset back for the raw field values.
printf "dates %d %d %d\n", map { $_ + 2082844800 } @{$pdb}{qw(ctime mtime baktime)};
printf "records %d\n", scalar @{ $pdb->{records} };
for my $r (@{ $pdb->{records} }) {
    my %ra = %{ $r->{attributes} };
    printf "record id %d dirty %d deleted %d private %d category %d data %s\n", $r->{id},
        $ra{dirty} ? 1 : 0, $ra{deleted} ? 1 : 0, $ra{private} ? 1 : 0, $r->{category} // -1,
        uc unpack("H*", $r->{data});
}
